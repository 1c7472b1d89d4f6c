#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/error.h"

struct sqlite3;

namespace qalvenor::store {

// An open SQLite file: the handle, the path it was opened from, and the translation of engine
// failures into StoreErrors that name the operation and the file.
class Database {
 public:
  // Opens an existing SQLite file read-write (read-only where the file cannot be written); never
  // creates a file and never writes to one it refuses. `vfs` names a registered SQLite VFS to
  // open it through, empty for the default one.
  Database(const std::string& path, int busyTimeoutMs, const std::string& vfs = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  const std::string& path() const noexcept { return path_; }
  void SetBusyTimeoutMs(int milliseconds);
  // The file's size in bytes, or 0 where it cannot be read.
  std::size_t FileBytes() const;

  // A StoreError for `operation` on this file, saying why.
  StoreError Error(ErrorKind kind, std::string_view operation, std::string_view why) const;
  // The same for an engine failure, its kind chosen from the engine's code.
  StoreError Error(std::string_view operation, int code, std::string_view why) const;

 private:
  bool WriteWasRefused(int code) const;

  std::string path_;
  sqlite3* db_ = nullptr;
};

// The kind of a failure, from the engine's (extended) result code.
ErrorKind KindOfEngineCode(int code);

// "Operation failed on 'path': why"
std::string FailureMessage(std::string_view operation, std::string_view path, std::string_view why);

}  // namespace qalvenor::store
