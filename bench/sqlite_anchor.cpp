/*
 * Wraps SQLite connections and statements in owners that release them on destruction, and turns a
 * failed open, prepare, bind or step into an exception. The query helpers prepare a statement,
 * read one row and finalize it on return. A statement only borrows its connection, so it must be
 * destroyed before the connection closes.
 */
#include "bench/sqlite_anchor.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qalvenor::bench {
namespace {

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteFile::SqliteFile(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // Copied before the close, since the message belongs to the handle; a failed open can still
    // leave a handle to release, and the destructor won't run after this throw.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + file.string() + ": " + why);
  }
  sqlite3_busy_timeout(db_, 5000);
}

SqliteFile::~SqliteFile() {
  sqlite3_close(db_);
}

void SqliteFile::Exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, sql);
}

std::optional<std::string> SqliteFile::QueryText(const std::string& sql) {
  PreparedStatement query(db_, sql);
  if (!query.Step()) return std::nullopt;
  if (query.ColumnIsNull(0)) return std::nullopt;
  return query.ColumnText(0);
}

// No row and a NULL both give 0, so a caller can't tell them from a stored zero.
std::int64_t SqliteFile::QueryInt(const std::string& sql) {
  PreparedStatement query(db_, sql);
  return query.Step() ? query.ColumnInt(0) : 0;
}

PreparedStatement::PreparedStatement(sqlite3* db, const std::string& sql) : db_(db), sql_(sql) {
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) Fail(db_, sql);
}

PreparedStatement::~PreparedStatement() {
  sqlite3_finalize(stmt_);
}

void PreparedStatement::BindText(int index, std::string_view text) {
  // An empty view may hold a null pointer, which SQLite would bind as NULL instead of empty text.
  if (sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db_, sql_);
  }
}

void PreparedStatement::BindInt(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, sql_);
}

bool PreparedStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, sql_);
}

std::int64_t PreparedStatement::ColumnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool PreparedStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::size_t PreparedStatement::ColumnBytes(int column) const {
  if (sqlite3_column_text(stmt_, column) == nullptr) return 0;
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

std::string PreparedStatement::ColumnText(int column) const {
  const auto* text = sqlite3_column_blob(stmt_, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return text ? std::string(static_cast<const char*>(text), size) : std::string();
}

void PreparedStatement::Reset() {
  // The result is ignored because it only repeats an error that Step has already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// The BLOB cast counts bytes, not characters; coalesce keeps one NULL field from voiding its row,
// so 'abc' with two NULLs adds 3.
std::uint64_t RawFieldBytes(SqliteFile& file) {
  const std::int64_t bytes = file.QueryInt(
      "SELECT total(coalesce(length(CAST(\"Name\" AS BLOB)), 0) + "
      "coalesce(length(CAST(\"phon\" AS BLOB)), 0) + "
      "coalesce(length(CAST(\"ADDERSS\" AS BLOB)), 0)) FROM \"PHON\"");
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace qalvenor::bench
