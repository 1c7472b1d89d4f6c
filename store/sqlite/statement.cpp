#include "store/sqlite/statement.h"

#include <sqlite3.h>

#include "store/sqlite/database.h"

namespace qalvenor::sqlite {
namespace {

// sqlite3_bind_* take a null pointer as SQL NULL, so an empty text needs a real address.
const char* DataOf(std::string_view text) {
  return text.empty() ? "" : text.data();
}

int LengthOf(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw Error(SQLITE_TOOBIG, "the text is longer than the engine can store");
  }
  return static_cast<int>(text.size());
}

}  // namespace

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw Error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

Statement::Statement(Database& db, std::string_view sql) : db_(db.handle()) {
  if (db_ == nullptr) throw Error(SQLITE_MISUSE, "the phone book was reached outside its hold");
  Check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::BindText(int index, const Value& value) {
  if (!value) {
    Check(db_, sqlite3_bind_null(stmt_, index));
    return;
  }
  Check(db_, sqlite3_bind_text(stmt_, index, DataOf(*value), LengthOf(*value), SQLITE_STATIC));
}

void Statement::BindInt(int index, std::int64_t value) {
  Check(db_, sqlite3_bind_int64(stmt_, index, value));
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const int code = sqlite3_extended_errcode(db_);
  throw Error(code, sqlite3_errmsg(db_));
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const noexcept {
  return sqlite3_column_count(stmt_);
}

std::int64_t Statement::ColumnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

Value Statement::ColumnValue(int column) const {
  // The column's value object once, then its own accessors: each sqlite3_column_* call finds the
  // column again and checks for a failed allocation after it, which a full read of a large table
  // pays three times per field. The value is read on the statement's thread only.
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::nullopt;
  const void* data = type == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  if (data == nullptr) {
    // An empty blob has no address; anything else without one is a failed allocation.
    if (type == SQLITE_BLOB && size == 0) return std::string_view();
    throw Error(SQLITE_NOMEM, "there is not enough memory to read the field");
  }
  return std::string_view(static_cast<const char*>(data), size);
}

}  // namespace qalvenor::sqlite
