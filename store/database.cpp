#include "store/database.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "store/statement.h"

namespace qalvenor::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpen = "Open";

fs::path PathFromUtf8(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

// What lies at the path, refused before the engine sees it: the engine would create a missing
// file, block on a FIFO, and take a zero-byte file for an empty database.
void CheckIsPhoneBookFile(const std::string& path) {
  auto fail = [&](ErrorKind kind, std::string_view why) {
    return StoreError(kind, FailureMessage(kOpen, path, why));
  };
  std::error_code ec;
  const fs::path file = PathFromUtf8(path);
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
      throw fail(ErrorKind::FileMissing, "the file is a link to something that does not exist");
    }
    throw fail(ErrorKind::FileMissing, "there is no such file");
  }
  if (ec) throw fail(ErrorKind::Io, "the file cannot be examined: " + ec.message());
  if (status.type() == fs::file_type::directory) {
    throw fail(ErrorKind::NotAFile, "it is a folder, not a database file");
  }
  if (status.type() != fs::file_type::regular) {
    throw fail(ErrorKind::NotAFile, "it is not a regular file (a pipe, device or socket)");
  }
  const auto size = fs::file_size(file, ec);
  if (ec) throw fail(ErrorKind::Io, "the file's size cannot be read: " + ec.message());
  if (size == 0) throw fail(ErrorKind::NotADatabase, "the file is empty (0 bytes)");

  std::array<char, 32> head{};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fail(ErrorKind::Io, "the file cannot be read");
  in.read(head.data(), head.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  const std::string_view start(head.data(), got);
  if (start.size() >= 19 && start.substr(4, 15) == "Standard Jet DB") {
    throw fail(ErrorKind::AccessFormat,
               "it is an Access-format (Jet) database, not an SQLite phone book");
  }
  if (start.size() >= 19 && start.substr(4, 15) == "Standard ACE DB") {
    throw fail(ErrorKind::AccessFormat,
               "it is an Access-format (ACE) database, not an SQLite phone book");
  }
  constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);
  if (start.substr(0, kSqliteHeader.size()) != kSqliteHeader) {
    throw fail(ErrorKind::NotADatabase, "it is not an SQLite database");
  }
  if (size < 512) {
    throw fail(ErrorKind::Corrupt, "the file is cut short (" + std::to_string(size) + " bytes)");
  }
}

// The path as the engine is given it. Engines built to read URI names (as many system builds
// are, whatever the open flags say) take a name that begins with "file:" for an address whose
// options could choose another file or another way of opening it; "./" keeps it a path.
std::string EnginePath(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

}  // namespace

std::string FailureMessage(std::string_view operation, std::string_view path,
                           std::string_view why) {
  std::string message(operation);
  message += " failed on '";
  message += path;
  message += "': ";
  message += why;
  return message;
}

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

Database::Database(const std::string& path, int busyTimeoutMs, const std::string& vfs)
    : path_(path) {
  CheckIsPhoneBookFile(path_);
  // READWRITE without CREATE: the engine opens read-only where the file cannot be written and
  // fails where there is no file. NOMUTEX: a connection is only ever used by one thread at a
  // time, so the engine need not lock its own mutex around every call (a full read of a large
  // table makes several calls per field).
  const std::string enginePath = EnginePath(path_);
  const int rc =
      sqlite3_open_v2(enginePath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      vfs.empty() ? nullptr : vfs.c_str());
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(kOpen, rc, why);
  }
  sqlite3_extended_result_codes(db_, 1);
  SetBusyTimeoutMs(busyTimeoutMs);
  try {
    Check(db_, sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr));
    // Reading the schema reads the file's first page: a damaged or foreign file fails here.
    Statement probe(db_, "SELECT count(*) FROM sqlite_schema");
    probe.Step();
  } catch (const SqliteFailure& failure) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(kOpen, failure.code, failure.message);
  }
}

Database::~Database() {
  sqlite3_close(db_);
}

std::size_t Database::FileBytes() const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(PathFromUtf8(path_), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

void Database::SetBusyTimeoutMs(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
}

StoreError Database::Error(ErrorKind kind, std::string_view operation, std::string_view why) const {
  return StoreError(kind, FailureMessage(operation, path_, why));
}

// Whether an I/O failure came from the system refusing to write the file: one made read-only or
// immutable after it was opened fails as a plain I/O error in the engine's words. Opening the
// file for update, without writing, tells.
bool Database::WriteWasRefused(int code) const {
  if ((code & 0xff) != SQLITE_IOERR) return false;
  const fs::path file = PathFromUtf8(path_);
  std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary);
  std::error_code ignored;
  return !probe.is_open() && fs::exists(file, ignored);
}

StoreError Database::Error(std::string_view operation, int code, std::string_view why) const {
  if (WriteWasRefused(code)) {
    return Error(ErrorKind::ReadOnly, operation,
                 std::string(why) + " (the system refuses to write the file)");
  }
  const ErrorKind kind = KindOfEngineCode(code);
  std::string detail(why);
  if (kind == ErrorKind::Busy) detail = "the database is busy in another program (" + detail + ")";
  if (kind == ErrorKind::Corrupt) detail = "the file is damaged or cut short (" + detail + ")";
  if ((code & 0xff) == SQLITE_CANTOPEN && operation != kOpen) {
    detail += " (the folder may be read-only: a write needs a journal file beside the database)";
  }
  return Error(kind, operation, detail);
}

}  // namespace qalvenor::store
