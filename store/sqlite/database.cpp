#include "store/sqlite/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "store/sqlite/statement.h"
#include "util/text.h"

namespace qalvenor::sqlite {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

// The path as the engine is given it. Engines built to read URI names (as many system builds
// are, whatever the open flags say) take a name that begins with "file:" for an address whose
// options could choose another file or another way of opening it; "./" keeps it a path.
std::string EnginePath(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

int OpenFlags(OpenMode mode) {
  // Without CREATE: the engine fails where there is no file. NOMUTEX: a connection is only ever
  // used by one thread at a time, so the engine need not lock its own mutex around every call (a
  // full read of a large table makes several calls per field).
  const int access = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  return access | SQLITE_OPEN_NOMUTEX;
}

// Whether an I/O failure came from the system refusing to write the file: one made read-only or
// immutable after it was opened fails as a plain I/O error in the engine's words. Opening the
// file for update, without writing, tells.
bool WriteWasRefused(const std::string& path, int code) {
  if ((code & 0xff) != SQLITE_IOERR) return false;
  const fs::path file = PathFromUtf8(path);
  std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary);
  std::error_code ignored;
  return !probe.is_open() && fs::exists(file, ignored);
}

}  // namespace

ErrorKind KindOfEngineCode(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ErrorKind::ReadOnly;
    case SQLITE_FULL:
      return ErrorKind::DiskFull;
    case SQLITE_CORRUPT:
      return ErrorKind::Corrupt;
    case SQLITE_NOTADB:
      return ErrorKind::NotADatabase;
    default:
      return ErrorKind::Io;
  }
}

Database::Database(const std::string& path, const OpenOptions& options) : path_(path) {
  const std::string enginePath = EnginePath(path_);
  const int rc = sqlite3_open_v2(enginePath.c_str(), &db_, OpenFlags(options.mode),
                                 options.vfs.empty() ? nullptr : options.vfs.c_str());
  if (rc != SQLITE_OK) {
    const Error error(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);
    throw error;
  }
  sqlite3_extended_result_codes(db_, 1);
  SetBusyTimeoutMs(options.busy_timeout_ms);
  try {
    Exec("PRAGMA synchronous = FULL");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() {
  sqlite3_close(db_);
}

void Database::SetBusyTimeoutMs(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
}

void Database::Exec(const std::string& sql) {
  Check(db_, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
}

void Database::ReadSchema() {
  Statement probe(*this, "SELECT count(*) FROM sqlite_schema");
  probe.Step();
}

std::int64_t Database::Changes() const noexcept {
  return sqlite3_changes64(db_);
}

std::int64_t Database::LastInsertRowId() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

bool Database::IsReadOnly() const noexcept {
  return sqlite3_db_readonly(db_, "main") == 1;
}

std::int64_t Database::DataVersion() {
  Statement pragma(*this, "PRAGMA data_version");
  pragma.Step();
  return pragma.ColumnInt(0);
}

std::size_t Database::FileBytes() const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(PathFromUtf8(path_), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

store::Failure Database::Describe(const Error& error, bool opening) const {
  return DescribeFailure(path_, error, opening);
}

store::Failure DescribeFailure(const std::string& path, const Error& error, bool opening) {
  const int code = error.code();
  const std::string why = error.what();
  if (WriteWasRefused(path, code)) {
    return {ErrorKind::ReadOnly, why + " (the system refuses to write the file)"};
  }
  const ErrorKind kind = KindOfEngineCode(code);
  std::string detail = why;
  if (kind == ErrorKind::Busy) detail = "the database is busy in another program (" + detail + ")";
  if (kind == ErrorKind::Corrupt) detail = "the file is damaged or cut short (" + detail + ")";
  if ((code & 0xff) == SQLITE_CANTOPEN && !opening) {
    detail += " (the folder may be read-only: a write needs a journal file beside the database)";
  }
  return {kind, detail};
}

}  // namespace qalvenor::sqlite
