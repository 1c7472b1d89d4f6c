#include "store/recordset.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "store/ascii.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/snapshot.h"
#include "store/statement.h"

namespace qalvenor::store {
namespace {

// A failure found by the cursor itself, before Guard names the operation and the file.
struct CursorFailure {
  ErrorKind kind;
  std::string why;
};

std::string FieldListSql() {
  std::string sql;
  for (const auto name : Recordset::kFieldNames) {
    sql += sql.empty() ? "" : ", ";
    sql += QuoteIdentifier(name);
  }
  return sql;
}

// "CAST(f AS BLOB) IS CAST(?n AS BLOB)" for each field, with the value last read bound as text:
// true only where the stored bytes are exactly those last read, whether the engine keeps them as
// text, number or blob, and in whichever text encoding the file uses (the cursor reads UTF-8);
// null matches null. Comparing bytes, not texts, keeps a column's collation out of it.
std::string UnchangedSinceReadSql(int firstParameter) {
  std::string sql;
  int parameter = firstParameter;
  for (const auto name : Recordset::kFieldNames) {
    sql += " AND CAST(" + QuoteIdentifier(name) + " AS BLOB) IS CAST(?" +
           std::to_string(parameter++) + " AS BLOB)";
  }
  return sql;
}

void Exec(sqlite3* db, const char* sql) {
  Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A read transaction that ends when it goes out of scope, so no lock outlives the read.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : db_(db) { Exec(db_, "BEGIN"); }
  ~ReadTransaction() {
    sqlite3_exec(db_, done_ ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  void Done() { done_ = true; }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// A write in a transaction of its own. BEGIN IMMEDIATE takes the write lock first, waiting up to
// the busy timeout: two writers that both began by reading would otherwise deadlock, and one would
// fail at once as busy. The entry written is read back inside the same transaction, so what the
// cursor keeps is what this write stored, not what another program wrote just after it.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) { Exec(db_, "BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit() {
    Exec(db_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

std::int64_t DataVersion(sqlite3* db) {
  Statement pragma(db, "PRAGMA data_version");
  pragma.Step();
  return pragma.ColumnInt(0);
}

// Writes go through a rollback journal: write-ahead logging keeps shared memory beside the file,
// which is unsafe on shared folders. A file another tool left in that mode is switched back,
// once it is known to be a phone book (a refused file is never written). A file that cannot be
// written keeps its mode, as nothing will be written through it.
bool UsesRollbackJournal(sqlite3* db) {
  Statement mode(db, "PRAGMA journal_mode = DELETE");
  const bool switched = mode.Step() && mode.ColumnValue(0) == Value("delete");
  return switched || sqlite3_db_readonly(db, "main") == 1;
}

}  // namespace

// ---- Field and Fields -----------------------------------------------------------------------

const std::string& Field::Name() const noexcept {
  static const std::array<std::string, Recordset::kFieldCount> names = {
      std::string(Recordset::kFieldNames[0]), std::string(Recordset::kFieldNames[1]),
      std::string(Recordset::kFieldNames[2])};
  return names[index_];
}

Value Field::GetValue() const {
  return cursor_->ValueAt(index_);
}

Field Fields::Item(std::string_view name) const {
  return Field(cursor_, cursor_->FieldIndex(name));
}

Field Fields::Item(std::size_t index) const {
  if (index >= Recordset::kFieldCount) {
    throw StoreError(ErrorKind::UnknownField,
                     "Fields.Item failed: there is no field number " + std::to_string(index));
  }
  return Field(cursor_, index);
}

std::size_t Fields::Count() const noexcept {
  return Recordset::kFieldCount;
}

// ---- Recordset ------------------------------------------------------------------------------

Recordset::Recordset() : snapshot_(std::make_unique<Snapshot>()) {}
Recordset::~Recordset() = default;

template <typename Fn>
auto Recordset::Guard(const char* operation, Fn&& fn) const {
  if (database_ == nullptr) {
    throw StoreError(ErrorKind::NotOpen,
                     std::string(operation) + " failed: the cursor is not open");
  }
  try {
    return fn();
  } catch (const CursorFailure& failure) {
    throw database_->Error(failure.kind, operation, failure.why);
  } catch (const SqliteFailure& failure) {
    throw database_->Error(operation, failure.code, failure.message);
  }
}

void Recordset::Open(std::string_view source, Connection& activeConnection, int cursorType,
                     int lockType, int options) {
  Database& database = activeConnection.database();
  auto fail = [&](ErrorKind kind, std::string_view why) {
    return database.Error(kind, "Recordset.Open", why);
  };
  if (database_ != nullptr) throw fail(ErrorKind::BadArgument, "the cursor is already open");
  if (cursorType != adOpenStatic) {
    throw fail(ErrorKind::BadArgument, "only static cursors (cursor type 3) are supported");
  }
  if (lockType != adLockReadOnly && lockType != adLockPessimistic && lockType != adLockOptimistic) {
    throw fail(ErrorKind::BadArgument,
               "the lock type " + std::to_string(lockType) + " is not supported");
  }
  if (options != adCmdUnspecified) {
    throw fail(ErrorKind::BadArgument,
               "the options " + std::to_string(options) + " are not supported");
  }
  sqlite3* db = database.handle();
  try {
    Statement table(db,
                    "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') "
                    "AND name = ?1 COLLATE NOCASE");
    table.BindText(1, source);
    if (!table.Step()) {
      throw fail(ErrorKind::MissingTable,
                 "the database has no table \"" + std::string(source) + "\"");
    }
    const std::string name(*table.ColumnValue(0));

    Statement columns(db, "SELECT name FROM pragma_table_info(?1)");
    columns.BindText(1, name);
    std::array<bool, kFieldCount> present{};
    while (columns.Step()) {
      const Value column = columns.ColumnValue(0);
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        if (column && EqualsIgnoringCase(*column, kFieldNames[f])) present[f] = true;
      }
    }
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (!present[f]) {
        throw fail(ErrorKind::MissingField, "the table \"" + name + "\" has no field \"" +
                                                std::string(kFieldNames[f]) + "\"");
      }
    }
    table_ = name;
  } catch (const SqliteFailure& failure) {
    throw database.Error("Recordset.Open", failure.code, failure.message);
  }
  try {
    // A cursor opened read-only writes nothing, so it leaves the file's mode as it is.
    if (lockType != adLockReadOnly && !UsesRollbackJournal(db)) {
      throw fail(ErrorKind::Io,
                 "the file uses write-ahead logging and cannot be switched to a rollback journal");
    }
  } catch (const SqliteFailure& failure) {
    throw database.Error("Recordset.Open", failure.code, failure.message);
  }

  database_ = &database;
  read_only_ = lockType == adLockReadOnly;
  try {
    Guard("Recordset.Open", [&] { Load(); });
  } catch (...) {
    database_ = nullptr;
    throw;
  }
  position_ = snapshot_->Live() == 0 ? snapshot_->Slots() : snapshot_->NextLive(0);
}

bool Recordset::IsOpen() const noexcept {
  return database_ != nullptr;
}

void Recordset::Load() {
  sqlite3* db = database_->handle();
  // The file's size bounds the text it holds; reserving from it saves growing by doubling.
  const std::size_t bytes = database_->FileBytes();

  // The entries are read into a snapshot of their own, which replaces the cursor's only once the
  // whole table is in: a read that fails part way leaves the cursor with the entries it had.
  auto fresh = std::make_unique<Snapshot>();
  std::int64_t version = 0;
  {
    ReadTransaction transaction(db);
    Statement select(db, "SELECT rowid, " + FieldListSql() + " FROM " + QuoteIdentifier(table_) +
                             " ORDER BY rowid");
    fresh->Reserve(bytes / 48 + 16, bytes);
    while (select.Step()) {
      fresh->Append(select.ColumnInt(0),
                    {select.ColumnValue(1), select.ColumnValue(2), select.ColumnValue(3)});
    }
    // Read inside the same transaction, so it names exactly the state the snapshot holds.
    version = DataVersion(db);
    transaction.Done();
  }
  snapshot_ = std::move(fresh);
  data_version_ = version;
}

void Recordset::CompactIfWorthIt() {
  if (!snapshot_->WorthCompacting()) return;
  const bool onEntry = position_ < snapshot_->Slots();
  const std::int64_t rowid = onEntry ? snapshot_->RowId(position_) : 0;
  snapshot_->Compact();
  if (!onEntry) {
    position_ = snapshot_->Slots();
    return;
  }
  const std::size_t found = snapshot_->Find(rowid);
  position_ = found == Snapshot::npos ? snapshot_->Slots() : found;
}

namespace {

// Moves on an empty table fail, and so do reads and writes of its (absent) current entry.
void FailIfEmpty(const Snapshot& snapshot) {
  if (snapshot.Live() == 0) throw CursorFailure{ErrorKind::EmptyTable, "the table has no entries"};
}

}  // namespace

std::size_t Recordset::CurrentLive(const char* what) const {
  if (position_ >= snapshot_->Slots()) {
    FailIfEmpty(*snapshot_);
    throw CursorFailure{ErrorKind::NoCurrentEntry, std::string("there is no current entry to ") +
                                                       what +
                                                       ": the cursor is past the last entry"};
  }
  if (!snapshot_->IsLive(position_)) {
    throw CursorFailure{ErrorKind::NoCurrentEntry, std::string("there is no current entry to ") +
                                                       what +
                                                       ": the current entry has been deleted"};
  }
  return position_;
}

bool Recordset::Eof() const {
  return Guard("EOF", [&] {
    return !pending_new_ && (position_ >= snapshot_->Slots() || snapshot_->Live() == 0);
  });
}

void Recordset::MoveFirst() {
  Guard("MoveFirst", [&] {
    // A move abandons a new entry begun without values: only Update stores one.
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    CompactIfWorthIt();
    position_ = snapshot_->NextLive(0);
  });
}

void Recordset::MoveLast() {
  Guard("MoveLast", [&] {
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    CompactIfWorthIt();
    position_ = snapshot_->PrevLive(snapshot_->Slots());
  });
}

void Recordset::MoveNext() {
  Guard("MoveNext", [&] {
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    // Past the last entry there is nowhere to go: the move fails and the cursor stays.
    if (position_ >= snapshot_->Slots()) {
      throw CursorFailure{ErrorKind::NoCurrentEntry, "the cursor is already past the last entry"};
    }
    const std::size_t next = snapshot_->NextLive(position_ + 1);
    position_ = next == Snapshot::npos ? snapshot_->Slots() : next;
  });
}

void Recordset::MovePrevious() {
  Guard("MovePrevious", [&] {
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    // From past the last entry, the previous entry is the last one.
    const std::size_t previous = snapshot_->PrevLive(std::min(position_, snapshot_->Slots()));
    // On the first entry the move fails and the cursor stays on it.
    if (previous == Snapshot::npos) {
      throw CursorFailure{ErrorKind::AtFirstEntry, "the cursor is on the first entry"};
    }
    position_ = previous;
  });
}

std::size_t Recordset::FieldIndex(std::string_view name) const {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (EqualsIgnoringCase(name, kFieldNames[f])) return f;
  }
  throw StoreError(ErrorKind::UnknownField,
                   "Fields.Item failed: there is no field \"" + std::string(name) +
                       "\"; the fields are \"Name\", \"phon\" and \"ADDERSS\"");
}

Value Recordset::ValueAt(std::size_t field) const {
  // Named once, not per read: the name search reads a field of every entry on each keystroke.
  static constexpr std::array<const char*, kFieldCount> kOperations = {
      "Fields.Item(\"Name\").Value", "Fields.Item(\"phon\").Value",
      "Fields.Item(\"ADDERSS\").Value"};
  return Guard(kOperations[field], [&]() -> Value {
    // A begun new entry has no values yet.
    if (pending_new_) return std::nullopt;
    return snapshot_->Get(CurrentLive("read"), field);
  });
}

namespace {

struct FieldWrite {
  std::vector<std::size_t> fields;
  std::vector<Value> values;
};

FieldWrite CheckFieldList(std::span<const std::string_view> fieldList,
                          std::span<const Value> values) {
  if (fieldList.size() != values.size()) {
    throw CursorFailure{ErrorKind::BadArgument,
                        "the field list names " + std::to_string(fieldList.size()) +
                            " fields but " + std::to_string(values.size()) + " values are given"};
  }
  FieldWrite write;
  for (std::size_t i = 0; i < fieldList.size(); ++i) {
    std::size_t field = Recordset::kFieldCount;
    for (std::size_t f = 0; f < Recordset::kFieldCount; ++f) {
      if (EqualsIgnoringCase(fieldList[i], Recordset::kFieldNames[f])) field = f;
    }
    if (field == Recordset::kFieldCount) {
      throw CursorFailure{ErrorKind::UnknownField,
                          "there is no field \"" + std::string(fieldList[i]) + "\""};
    }
    if (std::find(write.fields.begin(), write.fields.end(), field) != write.fields.end()) {
      throw CursorFailure{ErrorKind::BadArgument,
                          "the field \"" + std::string(fieldList[i]) + "\" is named twice"};
    }
    write.fields.push_back(field);
    write.values.push_back(values[i]);
  }
  return write;
}

// The row as the engine stored it (column affinity may have changed a value's form), or nothing
// when no row has that identity.
std::optional<StoredEntry> FindStoredRow(sqlite3* db, const std::string& table,
                                         std::int64_t rowid) {
  Statement select(
      db, "SELECT " + FieldListSql() + " FROM " + QuoteIdentifier(table) + " WHERE rowid = ?1");
  select.BindInt(1, rowid);
  if (!select.Step()) return std::nullopt;
  StoredEntry stored;
  for (int f = 0; f < 3; ++f) {
    const Value v = select.ColumnValue(f);
    if (v) stored[static_cast<std::size_t>(f)] = std::string(*v);
  }
  return stored;
}

StoredEntry ReadRow(sqlite3* db, const std::string& table, std::int64_t rowid) {
  std::optional<StoredEntry> stored = FindStoredRow(db, table, rowid);
  if (!stored) throw CursorFailure{ErrorKind::Gone, "the entry just written cannot be read back"};
  return std::move(*stored);
}

Snapshot::Entry AsEntry(const StoredEntry& stored) {
  Snapshot::Entry entry;
  for (std::size_t f = 0; f < entry.size(); ++f) {
    if (stored[f]) entry[f] = *stored[f];
  }
  return entry;
}

std::int64_t Insert(sqlite3* db, const std::string& table, const FieldWrite& write) {
  std::string sql = "INSERT INTO " + QuoteIdentifier(table);
  if (write.fields.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, parameters;
    for (std::size_t i = 0; i < write.fields.size(); ++i) {
      names += (i ? ", " : "") + QuoteIdentifier(Recordset::kFieldNames[write.fields[i]]);
      parameters += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    sql += "(" + names + ") VALUES(" + parameters + ")";
  }
  Statement insert(db, sql);
  for (std::size_t i = 0; i < write.values.size(); ++i) {
    insert.BindText(static_cast<int>(i + 1), write.values[i]);
  }
  insert.Step();
  return sqlite3_last_insert_rowid(db);
}

struct Written {
  std::int64_t rowid;
  StoredEntry stored;
};

// Stores a new entry and reads it back in one transaction.
Written InsertCommitted(sqlite3* db, const std::string& table, const FieldWrite& write) {
  WriteTransaction transaction(db);
  const std::int64_t rowid = Insert(db, table, write);
  StoredEntry stored = ReadRow(db, table, rowid);
  transaction.Commit();
  return {rowid, std::move(stored)};
}

}  // namespace

void Recordset::AddNew() {
  Guard("AddNew", [&] {
    if (read_only_) throw CursorFailure{ErrorKind::ReadOnly, "the cursor was opened read-only"};
    pending_new_ = true;
  });
}

void Recordset::AddNew(std::span<const std::string_view> fieldList, std::span<const Value> values) {
  Guard("AddNew", [&] {
    if (read_only_) throw CursorFailure{ErrorKind::ReadOnly, "the cursor was opened read-only"};
    const FieldWrite write = CheckFieldList(fieldList, values);
    pending_new_ = false;
    const Written added = InsertCommitted(database_->handle(), table_, write);
    position_ = snapshot_->Put(added.rowid, AsEntry(added.stored));
  });
}

void Recordset::Update() {
  Guard("Update", [&] {
    // Nothing pending: nothing to write, and that is no failure.
    if (!pending_new_) return;
    if (read_only_) throw CursorFailure{ErrorKind::ReadOnly, "the cursor was opened read-only"};
    const Written added = InsertCommitted(database_->handle(), table_, FieldWrite{});
    position_ = snapshot_->Put(added.rowid, AsEntry(added.stored));
    pending_new_ = false;
  });
}

namespace {

[[noreturn]] void ThrowChangedElsewhere(const Database& database, const std::string& table,
                                        const char* operation, std::int64_t rowid) {
  std::optional<StoredEntry> stored = FindStoredRow(database.handle(), table, rowid);
  if (!stored) {
    throw ConflictError(ErrorKind::Gone,
                        FailureMessage(operation, database.path(),
                                       "another program has deleted the entry since it was read"),
                        std::nullopt);
  }
  throw ConflictError(ErrorKind::Conflict,
                      FailureMessage(operation, database.path(),
                                     "another program has changed the entry since it was read"),
                      std::move(stored));
}

}  // namespace

void Recordset::Update(std::span<const std::string_view> fieldList, std::span<const Value> values) {
  Guard("Update", [&] {
    if (read_only_) throw CursorFailure{ErrorKind::ReadOnly, "the cursor was opened read-only"};
    const FieldWrite write = CheckFieldList(fieldList, values);
    if (pending_new_) {
      // As Update without arguments: the begun entry stays pending if it cannot be stored.
      const Written added = InsertCommitted(database_->handle(), table_, write);
      position_ = snapshot_->Put(added.rowid, AsEntry(added.stored));
      pending_new_ = false;
      return;
    }
    const std::size_t index = CurrentLive("update");
    if (write.fields.empty()) return;
    const std::int64_t rowid = snapshot_->RowId(index);
    std::string sql = "UPDATE " + QuoteIdentifier(table_) + " SET ";
    for (std::size_t i = 0; i < write.fields.size(); ++i) {
      sql += (i ? ", " : "") + QuoteIdentifier(kFieldNames[write.fields[i]]) + " = ?" +
             std::to_string(i + 1);
    }
    const int rowParameter = static_cast<int>(write.fields.size()) + 1;
    sql +=
        " WHERE rowid = ?" + std::to_string(rowParameter) + UnchangedSinceReadSql(rowParameter + 1);
    WriteTransaction transaction(database_->handle());
    Statement update(database_->handle(), sql);
    for (std::size_t i = 0; i < write.values.size(); ++i) {
      update.BindText(static_cast<int>(i + 1), write.values[i]);
    }
    update.BindInt(rowParameter, rowid);
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      update.BindText(rowParameter + 1 + static_cast<int>(f), snapshot_->Get(index, f));
    }
    update.Step();
    if (sqlite3_changes(database_->handle()) != 1) {
      ThrowChangedElsewhere(*database_, table_, "Update", rowid);
    }
    const StoredEntry stored = ReadRow(database_->handle(), table_, rowid);
    transaction.Commit();
    position_ = snapshot_->Put(rowid, AsEntry(stored));
  });
}

void Recordset::Delete() {
  Guard("Delete", [&] {
    if (read_only_) throw CursorFailure{ErrorKind::ReadOnly, "the cursor was opened read-only"};
    // A begun new entry was never stored: deleting it abandons it.
    if (pending_new_) {
      pending_new_ = false;
      return;
    }
    const std::size_t index = CurrentLive("delete");
    const std::int64_t rowid = snapshot_->RowId(index);
    WriteTransaction transaction(database_->handle());
    Statement remove(database_->handle(), "DELETE FROM " + QuoteIdentifier(table_) +
                                              " WHERE rowid = ?1" + UnchangedSinceReadSql(2));
    remove.BindInt(1, rowid);
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      remove.BindText(2 + static_cast<int>(f), snapshot_->Get(index, f));
    }
    remove.Step();
    if (sqlite3_changes(database_->handle()) != 1) {
      ThrowChangedElsewhere(*database_, table_, "Delete", rowid);
    }
    transaction.Commit();
    // The cursor stays on the removed entry, which is no longer current, until it moves.
    snapshot_->Remove(index);
  });
}

void Recordset::Requery(int options) {
  Guard("Requery", [&] {
    if (options != adOptionUnspecified) {
      throw CursorFailure{ErrorKind::BadArgument,
                          "the options " + std::to_string(options) + " are not supported"};
    }
    // A new entry begun without values and not stored by Update is abandoned; having no row
    // identity, it cannot stay current.
    const bool onEntry =
        !pending_new_ && position_ < snapshot_->Slots() && snapshot_->IsLive(position_);
    pending_new_ = false;
    const std::int64_t rowid = onEntry ? snapshot_->RowId(position_) : 0;
    // The snapshot already holds this connection's own writes; it is read again only when
    // another connection has written since.
    if (DataVersion(database_->handle()) != data_version_) {
      Load();
    } else if (snapshot_->WorthCompacting()) {
      snapshot_->Compact();
    }
    // The current entry stays current while it exists; otherwise the first, or past the end.
    const std::size_t found = onEntry ? snapshot_->Find(rowid) : Snapshot::npos;
    if (found != Snapshot::npos && snapshot_->IsLive(found)) {
      position_ = found;
    } else {
      const std::size_t first = snapshot_->NextLive(0);
      position_ = first == Snapshot::npos ? snapshot_->Slots() : first;
    }
  });
}

bool Recordset::FindForward(const Field& field, std::string_view text) {
  return Guard("Find", [&] {
    pending_new_ = false;
    if (position_ >= snapshot_->Slots()) return false;
    const std::size_t found = snapshot_->ScanField(position_, field.index_, text);
    position_ = found == Snapshot::npos ? snapshot_->Slots() : found;
    return found != Snapshot::npos;
  });
}

std::size_t Recordset::RecordCount() const noexcept {
  return snapshot_->Live();
}

std::int64_t Recordset::CurrentRowId() const {
  return Guard("Bookmark", [&] {
    if (pending_new_) {
      throw CursorFailure{ErrorKind::NoCurrentEntry,
                          "the new entry has no row identity until Update stores it"};
    }
    return snapshot_->RowId(CurrentLive("identify"));
  });
}

}  // namespace qalvenor::store
