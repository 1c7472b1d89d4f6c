#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/error.h"

struct sqlite3;

// The one layer of the project over the SQLite C library: the program's store and qalvenor-db
// both open, read and write phone book files through it.
namespace qalvenor::sqlite {

// How long a write waits for another program's lock before it fails as busy.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// A failure of the engine, in its own words, before a caller has put it in terms of its work.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }  // the extended result code

 private:
  int code_;
};

enum class OpenMode {
  ReadWrite,  // read-only where the file cannot be written
  ReadOnly,
};

struct OpenOptions {
  OpenMode mode = OpenMode::ReadWrite;
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
  std::string vfs;  // a registered SQLite VFS to open the file through; empty for the default
};

// An open SQLite file. It never creates a file, never takes a name for a URI with options of its
// own, waits for other programs' locks up to the busy timeout, and writes with synchronous FULL,
// so a write acknowledged has reached the disk.
class Database {
 public:
  // Throws Error when the engine cannot open the file.
  Database(const std::string& path, const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const noexcept { return path_; }
  sqlite3* handle() const noexcept { return db_; }

  void SetBusyTimeoutMs(int milliseconds);
  // Runs SQL that binds no values.
  void Exec(const std::string& sql);
  // Reads the schema, which reads the file's first page: a damaged or foreign file fails here.
  void ReadSchema();

  // Rows changed by the last statement, and the row identity of the last insert.
  std::int64_t Changes() const noexcept;
  std::int64_t LastInsertRowId() const noexcept;
  bool IsReadOnly() const noexcept;
  // Changes whenever another connection has committed a write to the file.
  std::int64_t DataVersion();
  // The file's size in bytes, or 0 where it cannot be read.
  std::size_t FileBytes() const;

  // The kind of an engine failure on this file and the words for it. `opening` tells a failure
  // to open the file from one of a later read or write.
  store::Failure Describe(const Error& error, bool opening = false) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// The kind of a failure, from the engine's (extended) result code.
store::ErrorKind KindOfEngineCode(int code);

// Database::Describe for the file at `path`, also where it could not be opened.
store::Failure DescribeFailure(const std::string& path, const Error& error, bool opening);

}  // namespace qalvenor::sqlite
