#include "store/sqlite/sqlite_table.h"

#include <utility>

#include "store/sqlite/database.h"
#include "store/sqlite/link_file.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"
#include "util/text.h"

namespace qalvenor::sqlite {
namespace {

using store::ErrorKind;
using store::Failure;
using store::RowId;
using store::WriteOutcome;
using store::WriteResult;

// "CAST(f AS BLOB) IS CAST(?n AS BLOB)" for each field, with the value last read bound as text:
// true only where the stored bytes are exactly those last read, whether the engine keeps them as
// text, number or blob, and in whichever text encoding the file uses (the cursor reads UTF-8);
// null matches null. Comparing bytes, not texts, keeps a column's collation out of it.
std::string UnchangedSinceReadSql(int firstParameter) {
  std::string sql;
  int parameter = firstParameter;
  for (const FieldId field : kFieldIds) {
    sql += " AND CAST(" + QuoteIdentifier(NameOf(field)) + " AS BLOB) IS CAST(?" +
           std::to_string(parameter++) + " AS BLOB)";
  }
  return sql;
}

void BindEntry(Statement& statement, int firstParameter, const EntryView& entry) {
  for (const FieldId field : kFieldIds) {
    statement.BindText(firstParameter + static_cast<int>(IndexOf(field)), entry[field]);
  }
}

void BindValues(Statement& statement, const store::FieldValues& values) {
  for (std::size_t i = 0; i < values.values.size(); ++i) {
    statement.BindText(static_cast<int>(i + 1), values.values[i]);
  }
}

std::string InsertSql(const std::string& table, const store::FieldValues& values) {
  std::string sql = "INSERT INTO " + table;
  if (values.fields.empty()) return sql + " DEFAULT VALUES";
  std::string names, parameters;
  for (std::size_t i = 0; i < values.fields.size(); ++i) {
    names += (i ? ", " : "") + QuoteIdentifier(NameOf(values.fields[i]));
    parameters += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  return sql + "(" + names + ") VALUES(" + parameters + ")";
}

// The whole table in rowid order, inside a read transaction that lasts as long as the stream.
class SqliteStream final : public store::EntryStream {
 public:
  SqliteStream(Database& db, const std::string& table)
      : db_(db),
        transaction_(db),
        cache_(db),
        select_(db, "SELECT rowid, " + FieldListSql() + " FROM " + table + " ORDER BY rowid") {}

  bool Next(RowId& id, EntryView& entry) override {
    try {
      const bool row = select_.Step();
      // Read inside the same transaction, once it holds its lock, so it names exactly the state
      // the stream gives.
      if (!stamp_known_) {
        stamp_ = db_.DataVersion();
        stamp_known_ = true;
      }
      if (!row) {
        db_.CheckHoldAfterRead();
        return false;
      }
      id = select_.ColumnInt(0);
      entry = {select_.ColumnValue(1), select_.ColumnValue(2), select_.ColumnValue(3)};
      return true;
    } catch (const Error& error) {
      throw db_.Describe(error);
    }
  }

  store::Stamp stamp() const noexcept override { return stamp_; }

 private:
  // A full read passes each page once: a small page cache serves it as well as a large one, and
  // a large one would only add to the memory the read takes at its peak.
  class SmallCache {
   public:
    explicit SmallCache(Database& db) : db_(db) {
      Statement size(db, "PRAGMA cache_size");
      size.Step();
      previous_ = size.ColumnInt(0);
      db_.Exec("PRAGMA cache_size = -256");
    }
    ~SmallCache() {
      try {
        db_.Exec("PRAGMA cache_size = " + std::to_string(previous_));
      } catch (const Error&) {
        // The connection keeps the small cache: slower writes, nothing lost.
      }
    }

   private:
    Database& db_;
    std::int64_t previous_ = 0;
  };

  Database& db_;
  // The transaction first: on a shared folder it takes the hold that every use of the file needs.
  ReadTransaction transaction_;
  SmallCache cache_;
  Statement select_;
  store::Stamp stamp_ = 0;
  bool stamp_known_ = false;
};

// The entries up to the highest row identity the table held as an insert's transaction began:
// rows added since get higher ones.
class SqliteBefore final : public store::EntriesBefore {
 public:
  SqliteBefore(Database& db, const std::string& table)
      : db_(db),
        table_(table),
        by_id_(db, "SELECT " + FieldListSql() + " FROM " + table + " WHERE rowid = ?1"),
        by_fields_(db, "SELECT 1 FROM " + table + " WHERE " + FieldsAreSql() +
                           " AND rowid <= ?4 LIMIT 1") {
    Statement last(db, "SELECT coalesce(max(rowid), 0) FROM " + table);
    last.Step();
    last_ = last.ColumnInt(0);
  }

  bool Empty() override { return last_ == 0; }

  void ForEach(const std::function<void(RowId, const EntryView&)>& visit) override {
    Statement select(db_, "SELECT rowid, " + FieldListSql() + " FROM " + table_ +
                              " WHERE rowid <= ?1 ORDER BY rowid");
    select.BindInt(1, last_);
    while (select.Step()) {
      visit(select.ColumnInt(0),
            EntryView{select.ColumnValue(1), select.ColumnValue(2), select.ColumnValue(3)});
    }
  }

  bool RowHolds(RowId id, const EntryView& entry) override {
    if (id > last_) return false;
    by_id_.BindInt(1, id);
    bool holds = by_id_.Step();
    for (const FieldId field : kFieldIds) {
      if (holds && by_id_.ColumnValue(static_cast<int>(IndexOf(field))) != entry[field]) {
        holds = false;
      }
    }
    by_id_.Reset();
    return holds;
  }

  bool AnyHolds(const EntryView& entry) override {
    BindEntry(by_fields_, 1, entry);
    by_fields_.BindInt(4, last_);
    const bool holds = by_fields_.Step();
    by_fields_.Reset();
    return holds;
  }

 private:
  static std::string FieldsAreSql() {
    std::string sql;
    for (const FieldId field : kFieldIds) {
      sql += std::string(IndexOf(field) ? " AND " : "") + QuoteIdentifier(NameOf(field)) + " IS ?" +
             std::to_string(IndexOf(field) + 1);
    }
    return sql;
  }

  Database& db_;
  const std::string& table_;
  Statement by_id_, by_fields_;
  RowId last_ = 0;
};

}  // namespace

template <typename Fn>
auto SqliteTable::Translated(Fn&& fn) {
  try {
    return fn();
  } catch (const Error& error) {
    throw db_->Describe(error);
  }
}

SqliteTable::SqliteTable(std::shared_ptr<Database> db, std::string_view name, bool forWriting)
    : db_(std::move(db)) {
  Translated([&] {
    const Hold hold(*db_);
    const TableFinding finding = FindPhoneTable(*db_, name);
    if (!finding.table) {
      throw Failure(ErrorKind::MissingTable,
                    "the database has no table \"" + std::string(name) + "\"");
    }
    if (finding.missing_field) {
      throw Failure(ErrorKind::MissingField,
                    "the table \"" + *finding.table + "\" has no field \"" +
                        std::string(NameOf(*finding.missing_field)) + "\"");
    }
    // A cursor that only reads writes nothing, so it leaves the file's mode as it is.
    if (forWriting && !UseRollbackJournal(*db_)) {
      throw Failure(ErrorKind::Io,
                    "the file uses write-ahead logging and cannot be switched to a rollback "
                    "journal");
    }
    name_ = *finding.table;
    table_ = QuoteIdentifier(name_);
    // Reading such a table is harmless; writing would change what the user typed.
    if (forWriting) {
      const std::vector<NumericField> numeric = NumericFields(*db_, *finding.table);
      if (!numeric.empty()) {
        refuse_writes_ = "the table \"" + *finding.table +
                         "\" cannot be written safely: " + NumericFieldsProblem(numeric);
      }
    }
  });
}

void SqliteTable::RequireWritableFields() const {
  if (!refuse_writes_.empty()) throw Failure(ErrorKind::NumericField, refuse_writes_);
}

const std::string& SqliteTable::Place() const noexcept {
  return db_->path();
}

std::size_t SqliteTable::SizeHint() const {
  return db_->FileBytes();
}

std::unique_ptr<store::EntryStream> SqliteTable::ReadAll() {
  return Translated([&] { return std::make_unique<SqliteStream>(*db_, table_); });
}

std::optional<Entry> SqliteTable::FindRow(RowId id) {
  Statement select(*db_, "SELECT " + FieldListSql() + " FROM " + table_ + " WHERE rowid = ?1");
  select.BindInt(1, id);
  if (!select.Step()) return std::nullopt;
  return EntryView{select.ColumnValue(0), select.ColumnValue(1), select.ColumnValue(2)}.Owned();
}

std::optional<Entry> SqliteTable::ReadOne(RowId id) {
  return Translated([&] {
    const Hold hold(*db_);
    std::optional<Entry> entry = FindRow(id);
    db_->CheckHoldAfterRead();
    return entry;
  });
}

bool SqliteTable::ChangedSince(store::Stamp stamp) {
  return Translated([&] {
    const Hold hold(*db_);
    const bool changed = db_->DataVersion() != stamp;
    db_->CheckHoldAfterRead();
    return changed;
  });
}

// The row as the engine stored it (column affinity may have changed a value's form), read inside
// the write's transaction, so it is what this write stored, not what another program wrote just
// after it.
WriteResult SqliteTable::WrittenRow(RowId id) {
  WriteResult result;
  result.id = id;
  result.stored = FindRow(id);
  if (!result.stored) throw Failure(ErrorKind::Gone, "the entry just written cannot be read back");
  result.before = db_->DataVersion();
  return result;
}

WriteResult SqliteTable::Committed(WriteTransaction& transaction, WriteResult result) {
  transaction.Commit();
  result.after = db_->VersionAfterOwnWrite(result.before);
  return result;
}

WriteResult SqliteTable::ChangedOrGone(RowId id) {
  WriteResult result;
  result.id = id;
  result.stored = FindRow(id);
  result.outcome = result.stored ? WriteOutcome::Changed : WriteOutcome::Gone;
  return result;
}

WriteResult SqliteTable::Insert(const store::FieldValues& values) {
  RequireWritableFields();
  return Translated([&] {
    WriteTransaction transaction(*db_);
    Statement insert(*db_, InsertSql(table_, values));
    BindValues(insert, values);
    insert.Step();
    return Committed(transaction, WrittenRow(db_->LastInsertRowId()));
  });
}

WriteResult SqliteTable::UpdateIfUnchanged(RowId id, const EntryView& read,
                                           const store::FieldValues& values) {
  RequireWritableFields();
  return Translated([&] {
    std::string sql = "UPDATE " + table_ + " SET ";
    for (std::size_t i = 0; i < values.fields.size(); ++i) {
      sql += (i ? ", " : "") + QuoteIdentifier(NameOf(values.fields[i])) + " = ?" +
             std::to_string(i + 1);
    }
    const int rowParameter = static_cast<int>(values.fields.size()) + 1;
    sql +=
        " WHERE rowid = ?" + std::to_string(rowParameter) + UnchangedSinceReadSql(rowParameter + 1);
    WriteTransaction transaction(*db_);
    Statement update(*db_, sql);
    BindValues(update, values);
    update.BindInt(rowParameter, id);
    BindEntry(update, rowParameter + 1, read);
    update.Step();
    if (db_->Changes() != 1) return ChangedOrGone(id);
    return Committed(transaction, WrittenRow(id));
  });
}

WriteResult SqliteTable::DeleteIfUnchanged(RowId id, const EntryView& read) {
  RequireWritableFields();
  return Translated([&] {
    WriteTransaction transaction(*db_);
    Statement remove(*db_,
                     "DELETE FROM " + table_ + " WHERE rowid = ?1" + UnchangedSinceReadSql(2));
    remove.BindInt(1, id);
    BindEntry(remove, 2, read);
    remove.Step();
    if (db_->Changes() != 1) return ChangedOrGone(id);
    WriteResult result;
    result.id = id;
    result.before = db_->DataVersion();
    return Committed(transaction, result);
  });
}

std::uint64_t SqliteTable::InsertAll(store::EntryBatch& batch) {
  RequireWritableFields();
  return Translated([&] {
    // IMMEDIATE takes the write lock at once, so a busy file fails before any work is done.
    WriteTransaction transaction(*db_);
    {
      SqliteBefore before(*db_, table_);
      batch.Begin(&before);
      Statement insert(*db_,
                       "INSERT INTO " + table_ + " (" + FieldListSql() + ") VALUES (?1, ?2, ?3)");
      std::uint64_t added = 0;
      for (EntryView entry; batch.Next(entry); ++added) {
        BindEntry(insert, 1, entry);
        try {
          insert.Step();
        } catch (const Error& error) {
          batch.Refused(db_->Describe(error));
          throw;
        }
        insert.Reset();
      }
      transaction.Commit();
      return added;
    }
  });
}

namespace {

// The first column of each row of a query that binds nothing, as texts ("" for null).
std::vector<std::string> FirstColumn(Database& db, const std::string& sql) {
  Statement query(db, sql);
  std::vector<std::string> texts;
  while (query.Step()) texts.emplace_back(query.ColumnValue(0).value_or(""));
  return texts;
}

}  // namespace

store::TableFindings SqliteTable::Check() {
  return Translated([&] {
    store::TableFindings findings;
    const Hold hold(*db_);
    try {
      for (const std::string& problem : FirstColumn(*db_, "PRAGMA integrity_check")) {
        if (problem != "ok") findings.damage.push_back(problem);
      }
    } catch (const Error& error) {
      // A file damaged badly enough stops the check itself, which is a finding too.
      findings.damage.push_back(db_->Describe(error).what());
    }
    if (!findings.damage.empty()) return findings;
    const std::vector<NumericField> numeric = NumericFields(*db_, name_);
    if (!numeric.empty()) findings.writes_would_change = NumericFieldsProblem(numeric);
    findings.identities_may_change = true;
    Statement key(*db_, "SELECT type, pk FROM pragma_table_info(?1) WHERE pk > 0");
    key.BindText(1, name_);
    while (key.Step()) {
      if (EqualsIgnoringCase(key.ColumnValue(0).value_or(""), "INTEGER") && key.ColumnInt(1) == 1) {
        findings.identities_may_change = false;
      }
    }
    findings.journal = FirstColumn(*db_, "PRAGMA journal_mode").at(0);
    findings.moved_to_server =
        !FirstColumn(*db_, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name LIKE '" +
                               std::string(kMovedTriggerPrefix) + "%'")
             .empty();
    db_->CheckHoldAfterRead();
    return findings;
  });
}

}  // namespace qalvenor::sqlite
