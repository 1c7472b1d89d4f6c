#include "store/postgres/pg_table.h"

#include <charconv>
#include <chrono>
#include <random>
#include <thread>

#include "store/error.h"
#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "store/postgres/transaction.h"

namespace qalvenor::postgres {
namespace {

using store::ErrorKind;
using store::Failure;
using store::RowId;
using store::WriteOutcome;
using store::WriteResult;

// The version given for a write whose answer was lost: it matches no stamp, so the cursor's next
// Requery reads the table again.
constexpr store::Stamp kUnknownStamp = -2;
// How long a check after a cut-off COMMIT waits for the server to finish the old connection's
// work; until then the write may still be committed.
constexpr auto kOldConnectionWait = std::chrono::seconds(10);
// How long that check tries to connect again.
constexpr auto kRestartWait = std::chrono::seconds(3);

std::int64_t ToInt(const Value& value, std::string_view what) {
  std::int64_t number = 0;
  const std::string_view text = value.value_or("");
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw Failure(ErrorKind::Io, "the server gave " + std::string(what) + " '" + std::string(text) +
                                     "', which is not a whole number");
  }
  return number;
}

std::string RandomWriterName() {
  std::random_device random;
  std::string name;
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) name += kDigits[random() % 16];
  return name;
}

void AddValues(std::vector<Param>& params, const store::FieldValues& values) {
  for (const Value& value : values.values) params.push_back(ParamOf(value));
}

// "AND f IS NOT DISTINCT FROM $n" for each field with the value last read: true only where the
// stored texts are exactly those read, byte for byte whatever the column's collation; null
// matches null.
std::string UnchangedSinceReadSql(std::size_t firstParameter) {
  std::string sql;
  for (const FieldId field : kFieldIds) {
    sql += " AND " + QuoteName(NameOf(field)) + "::text COLLATE \"C\" IS NOT DISTINCT FROM $" +
           std::to_string(firstParameter + IndexOf(field)) + "::text";
  }
  return sql;
}

void AddEntry(std::vector<Param>& params, const EntryView& entry) {
  for (const FieldId field : kFieldIds) params.push_back(ParamOf(entry[field]));
}

// The whole table in key order, read in one REPEATABLE READ transaction with the table's version
// from the same snapshot, through a server-side cursor a batch at a time: the first entries come
// before the rest, and each batch costs one round trip and one result, not one per entry. The
// next batch is asked for as soon as one arrives, so the server reads it while the cursor takes
// in the last.
class PgStream final : public store::EntryStream {
 public:
  static constexpr int kBatch = 20000;

  PgStream(Session& session, const std::string& table, const std::string& key, const Query& version)
      : session_(session), transaction_(session, Transaction::Kind::Snapshot) {
    const Query queries[] = {version,
                             {"DECLARE qalvenor_read NO SCROLL CURSOR FOR SELECT " + key + ", " +
                                  FieldListSql() + " FROM " + table + " ORDER BY " + key,
                              {}},
                             FetchQuery()};
    std::vector<Rows> rows = transaction_.Run(queries);
    stamp_ = ToInt(rows[0].Count() ? rows[0].At(0, 0) : Value("0"), "the table's version");
    batch_ = std::move(rows[2]);
    AskForMore();
  }

  bool Next(RowId& id, EntryView& entry) override {
    if (row_ == batch_.Count()) {
      if (!asked_) return Finish();
      batch_ = session_.Receive();
      asked_ = false;
      row_ = 0;
      AskForMore();
      if (batch_.Count() == 0) return Finish();
    }
    id = ToInt(batch_.At(row_, 0), "a key");
    entry = {batch_.At(row_, 1), batch_.At(row_, 2), batch_.At(row_, 3)};
    ++row_;
    return true;
  }

  store::Stamp stamp() const noexcept override { return stamp_; }

 private:
  static Query FetchQuery() {
    return {"FETCH FORWARD " + std::to_string(kBatch) + " FROM qalvenor_read", {}};
  }

  // A full batch may have more behind it.
  void AskForMore() {
    if (batch_.Count() < kBatch) return;
    session_.Send(FetchQuery());
    asked_ = true;
  }

  bool Finish() {
    if (!done_) {
      transaction_.Commit();
      done_ = true;
    }
    return false;
  }

  Session& session_;
  // A stream given up part way ends its transaction with the connection, and the next command
  // connects again.
  Transaction transaction_;
  store::Stamp stamp_ = 0;
  Rows batch_;
  int row_ = 0;
  bool asked_ = false;
  bool done_ = false;
};

}  // namespace

// A statement that met a connection broken since the last command (the server restarted, the
// network dropped it) is run again once on a new connection; reads change nothing, so running
// them twice is harmless.
template <typename Fn>
auto PgTable::Retried(Fn&& fn) {
  try {
    return fn();
  } catch (const Error& error) {
    if (!error.ConnectionLost()) throw;
  }
  return fn();
}

PgTable::PgTable(std::shared_ptr<Session> session, const store::LinkRecord& link, bool forWriting)
    : session_(std::move(session)),
      place_("table \"" + link.schema + "\".\"" + link.table + "\" in the " +
             session_->address().Name()),
      table_(QualifiedName(link.schema, link.table)),
      key_(QuoteName(link.key)),
      changes_(QualifiedName(link.schema, link.changes)),
      writer_(RandomWriterName()),
      link_(link) {
  Retried([&] { CheckTable(link); });
  if (forWriting) Retried([&] { ForgetOldWriters(); });
}

void PgTable::CheckTable(const store::LinkRecord& link) {
  std::optional<FieldId> missing;
  try {
    missing = MissingField(*session_, link);
  } catch (const Error& error) {
    if (error.kind() != ErrorKind::NotGranted) throw;
    throw Error(ErrorKind::NotGranted,
                std::string(error.what()) + "; the server's administrator gives the role what it "
                                            "lacks with: " + GrantsMissing(*session_, link).toRead,
                error.sqlstate());
  }
  if (missing) {
    throw Failure(ErrorKind::MissingField,
                  "the table has no field \"" + std::string(NameOf(*missing)) + "\"");
  }
}

// Each connection that has written has a row of its own in the table of changes; rows of
// connections that have not written for a month are of no more use (a write's check follows its
// write within seconds) and go. The rows of phone books moved up by 'qalvenor-db link' stay.
void PgTable::ForgetOldWriters() {
  try {
    session_->Run(
        "DELETE FROM " + changes_ +
        " WHERE writer <> '' AND writer NOT LIKE 'moved %' AND at < now() - interval '30 days'");
  } catch (const Error& error) {
    // A role that may not delete there leaves the rows to the administrator; nothing depends on
    // their going.
    if (error.kind() != ErrorKind::NotGranted && error.kind() != ErrorKind::ReadOnly) throw;
  }
}

Query PgTable::VersionQuery() const {
  return {"SELECT writes::text FROM " + changes_ + " WHERE writer = ''", {}, true};
}

std::size_t PgTable::SizeHint() const {
  try {
    const Rows rows = session_->Run({"SELECT pg_table_size(to_regclass($1))::text", {table_}});
    return rows.Count() && rows.At(0, 0) ? static_cast<std::size_t>(ToInt(rows.At(0, 0), "a size"))
                                         : 0;
  } catch (const Error& error) {
    // Only a hint: a lost connection shows again, and is reported, on the read that follows.
    if (error.ConnectionLost()) return 0;
    throw;
  }
}

std::unique_ptr<store::EntryStream> PgTable::ReadAll() {
  return Retried([&]() -> std::unique_ptr<store::EntryStream> {
    return std::make_unique<PgStream>(*session_, table_, key_, VersionQuery());
  });
}

std::optional<Entry> PgTable::ReadOne(RowId id) {
  return Retried([&]() -> std::optional<Entry> {
    const Rows rows =
        session_->Run({"SELECT " + FieldListSql() + " FROM " + table_ + " WHERE " + key_ + " = $1",
                       {std::to_string(id)}});
    if (rows.Count() == 0) return std::nullopt;
    return EntryView{rows.At(0, 0), rows.At(0, 1), rows.At(0, 2)}.Owned();
  });
}

bool PgTable::ChangedSince(store::Stamp stamp) {
  return Retried([&] {
    const Rows rows = session_->Run(VersionQuery());
    return rows.Count() == 0 || ToInt(rows.At(0, 0), "the table's version") != stamp;
  });
}

// The statement that records, in the same transaction as the write `written` (a WITH query named
// w giving the key first), this connection's write number $1 and the entry written, in the row
// of this connection ($2), made by its first write. A write that matched no entry records
// nothing.
std::string PgTable::RecordWriteSql(const std::string& written) const {
  return "WITH w AS (" + written + "), recorded AS (INSERT INTO " + changes_ +
         " (writer, writes, entry, at) SELECT $2, $1::bigint, k::bigint, now() FROM w "
         "ON CONFLICT (writer) DO UPDATE SET writes = EXCLUDED.writes, entry = EXCLUDED.entry, "
         "at = EXCLUDED.at) SELECT * FROM w";
}

WriteResult PgTable::Insert(const store::FieldValues& values) {
  std::string sql = "INSERT INTO " + table_;
  if (values.fields.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, parameters;
    for (std::size_t i = 0; i < values.fields.size(); ++i) {
      names += (i ? ", " : "") + QuoteName(NameOf(values.fields[i]));
      parameters += (i ? ", $" : "$") + std::to_string(i + 3);
    }
    sql += " (" + names + ") VALUES (" + parameters + ")";
  }
  sql += " RETURNING " + key_ + "::text AS k, " + FieldListSql();
  const std::string statement = RecordWriteSql(sql);
  return Write(WriteKind::Insert, 0, [&](std::int64_t number) {
    Query query{statement, {std::to_string(number), writer_}, true};
    AddValues(query.params, values);
    return query;
  });
}

WriteResult PgTable::UpdateIfUnchanged(RowId id, const EntryView& read,
                                       const store::FieldValues& values) {
  std::string sql = "UPDATE " + table_ + " SET ";
  for (std::size_t i = 0; i < values.fields.size(); ++i) {
    sql += (i ? ", " : "") + QuoteName(NameOf(values.fields[i])) + " = $" + std::to_string(i + 3);
  }
  const std::size_t keyParameter = values.fields.size() + 3;
  sql += " WHERE " + key_ + " = $" + std::to_string(keyParameter) + "::bigint" +
         UnchangedSinceReadSql(keyParameter + 1) + " RETURNING " + key_ + "::text AS k, " +
         FieldListSql();
  const std::string statement = RecordWriteSql(sql);
  return Write(WriteKind::Update, id, [&](std::int64_t number) {
    Query query{statement, {std::to_string(number), writer_}, true};
    AddValues(query.params, values);
    query.params.push_back(std::to_string(id));
    AddEntry(query.params, read);
    return query;
  });
}

WriteResult PgTable::DeleteIfUnchanged(RowId id, const EntryView& read) {
  const std::string sql = "DELETE FROM " + table_ + " WHERE " + key_ + " = $3::bigint" +
                          UnchangedSinceReadSql(4) + " RETURNING " + key_ + "::text AS k";
  const std::string statement = RecordWriteSql(sql);
  return Write(WriteKind::Delete, id, [&](std::int64_t number) {
    Query query{statement, {std::to_string(number), writer_}, true};
    query.params.push_back(std::to_string(id));
    AddEntry(query.params, read);
    return query;
  });
}

// A write runs in a transaction of its own, the write (which records itself) and the read of the
// table's version sent with its BEGIN and COMMIT: one round trip. When the connection breaks on the
// way, the server is asked, on a new connection, whether the write was stored; one that was not is
// sent once more.
WriteResult PgTable::Write(WriteKind kind, RowId id,
                           const std::function<Query(std::int64_t)>& statement) {
  for (int attempt = 0;; ++attempt) {
    session_->Connect();
    const int backend = session_->BackendPid();
    const std::int64_t number = ++writes_;
    const Query queries[] = {statement(number), VersionQuery()};
    try {
      Transaction transaction(*session_);
      return Finish(kind, id, transaction.Commit(queries));
    } catch (const Error& error) {
      if (error.kind() == ErrorKind::NotGranted) throw WriteNotGranted(error);
      if (!error.ConnectionLost()) throw;
      if (auto stored = CheckCutOffWrite(kind, number, backend, error.what())) return *stored;
      if (attempt > 0) {
        throw Error(
            ErrorKind::ConnectionLost,
            std::string(error.what()) + " (checked on a new connection: the write was not stored)",
            "");
      }
    }
  }
}

std::uint64_t PgTable::InsertAll(store::EntryBatch& batch) {
  try {
    Transaction transaction(*session_);
    transaction.Begin();
    batch.Begin(nullptr);
    EntryUploader uploader(*session_, link_);
    for (EntryView entry; batch.Next(entry);) uploader.Add(entry);
    uploader.Flush();
    try {
      transaction.Commit();
    } catch (const Error& error) {
      if (!error.ConnectionLost()) throw;
      // Cut off during the COMMIT: the entries may be stored or not.
      throw Error(ErrorKind::OutcomeUnknown, error.what(), error.sqlstate());
    }
    return uploader.Count();
  } catch (const Error& error) {
    if (error.kind() == ErrorKind::NotGranted) throw WriteNotGranted(error);
    throw;
  }
}

store::TableFindings PgTable::Check() {
  store::TableFindings findings;
  findings.on_server = true;
  findings.server_schema = link_.schema;
  findings.server_table = link_.table;
  findings.grants_to_write = Retried([&] { return GrantsMissing(*session_, link_).toWrite; });
  return findings;
}

// A write the role may not make, with the GRANT that lets it.
Error PgTable::WriteNotGranted(const Error& error) {
  std::string grants;
  try {
    grants = GrantsMissing(*session_, link_).toWrite;
  } catch (const Error&) {
    // The refusal in hand says enough.
  }
  return Error(ErrorKind::NotGranted,
               std::string(error.what()) +
                   (grants.empty() ? std::string()
                                   : "; the role may read the phone book but not write it: the "
                                     "server's administrator gives it that with: " + grants),
               error.sqlstate());
}

WriteResult PgTable::Finish(WriteKind kind, RowId id, const std::vector<Rows>& rows) {
  const Rows& written = rows[0];
  WriteResult result;
  result.id = id;
  if (written.Count() == 0) {
    // Nothing matched what was read: the entry was changed or deleted by another program.
    result.stored = ReadOne(id);
    result.outcome = result.stored ? WriteOutcome::Changed : WriteOutcome::Gone;
    return result;
  }
  result.id = ToInt(written.At(0, 0), "a key");
  if (kind != WriteKind::Delete) {
    result.stored = EntryView{written.At(0, 1), written.At(0, 2), written.At(0, 3)}.Owned();
  }
  // The write counted once, and the version stays locked until COMMIT, so the version before
  // it is one less: equal to a cursor's stamp only if no other program wrote in between. A
  // version row removed by hand since the table was opened leaves it unknown; the write stands.
  if (rows[1].Count() == 0) {
    result.before = result.after = kUnknownStamp;
    return result;
  }
  result.after = ToInt(rows[1].At(0, 0), "the table's version");
  result.before = result.after - 1;
  return result;
}

// Connects again, trying for a few seconds: a server that was killed restarts and recovers on its
// own, and refuses connections meanwhile.
void PgTable::ConnectWhileRestarting() {
  const auto deadline = std::chrono::steady_clock::now() + kRestartWait;
  for (;;) {
    try {
      session_->Connect();
      return;
    } catch (const Error& error) {
      if (error.kind() != ErrorKind::ServerUnreachable ||
          std::chrono::steady_clock::now() > deadline) {
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// After the connection broke during a write: connects again, waits for the server to finish the
// old connection's work, and reads back this connection's last recorded write. The write as
// stored when it was; nothing when it certainly was not; throws when that cannot be told.
std::optional<WriteResult> PgTable::CheckCutOffWrite(WriteKind kind, std::int64_t number,
                                                     int oldBackend, const std::string& lost) {
  auto unknown = [&](const std::string& why) {
    return Error(ErrorKind::OutcomeUnknown,
                 lost + "; whether the write was stored cannot be told now (" + why +
                     "): re-read the phone book to see it",
                 "");
  };
  std::optional<Rows> recorded;
  std::string why;
  try {
    ConnectWhileRestarting();
    const auto deadline = std::chrono::steady_clock::now() + kOldConnectionWait;
    bool oldStillThere = true;
    while (oldStillThere && std::chrono::steady_clock::now() < deadline) {
      oldStillThere =
          session_
              ->Run({"SELECT 1 FROM pg_stat_activity WHERE pid = $1", {std::to_string(oldBackend)}})
              .Count() > 0;
      if (oldStillThere) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (oldStillThere) {
      why = "the server is still working on the old connection";
    } else {
      recorded = session_->Run(
          {"SELECT writes::text, entry::text FROM " + changes_ + " WHERE writer = $1", {writer_}});
    }
  } catch (const Error& error) {
    why = error.what();
  }
  if (!recorded) throw unknown(why);
  if (recorded->Count() == 0 || ToInt(recorded->At(0, 0), "a write number") != number) {
    return std::nullopt;
  }
  WriteResult result;
  result.id = ToInt(recorded->At(0, 1), "a key");
  result.before = result.after = kUnknownStamp;
  if (kind == WriteKind::Delete) return result;
  result.stored = ReadOne(result.id);
  if (!result.stored) {
    throw Failure(ErrorKind::Gone,
                  "the write was stored, but another program has deleted the entry since");
  }
  return result;
}

}  // namespace qalvenor::postgres
