#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

namespace qalvenor::store {

// What went wrong, coarse enough for a caller to choose its words for the user.
enum class ErrorKind {
  BadArgument,     // an argument this engine does not take (provider, options, field list...)
  FileMissing,     // no file at the path
  NotAFile,        // a directory, FIFO, device or socket
  NotADatabase,    // zero bytes, garbage, a text file: not an SQLite database
  AccessFormat,    // an Access (Jet) file, which this engine does not open
  Corrupt,         // an SQLite database with damaged pages
  MissingTable,    // no table of the name asked for
  MissingField,    // the table lacks one of the fields the phone book needs
  NotOpen,         // the connection or cursor is not open
  NoCurrentEntry,  // past the last entry, or on an entry just deleted
  EmptyTable,      // a move or read on a table with no entries
  AtFirstEntry,    // MovePrevious on the first entry
  UnknownField,    // a field name the cursor does not hold
  ReadOnly,        // the file, its folder or the cursor cannot be written
  Busy,            // another program holds the database locked
  DiskFull,        // no room left for the write
  Conflict,        // another program changed the entry since it was read
  Gone,            // another program deleted the entry since it was read
  Io,              // any other failure of the file or the engine
};

// Every failure of the store: the message names the operation, the file or field, and why.
class StoreError : public std::runtime_error {
 public:
  StoreError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// The three fields of an entry as stored, for reporting what another program left there.
using StoredEntry = std::array<std::optional<std::string>, 3>;

// A write that found the entry changed (kind Conflict, with the stored values) or removed (kind
// Gone, without them) by another program. Nothing was written.
class ConflictError : public StoreError {
 public:
  ConflictError(ErrorKind kind, const std::string& message, std::optional<StoredEntry> stored)
      : StoreError(kind, message), stored_(std::move(stored)) {}
  const std::optional<StoredEntry>& stored() const noexcept { return stored_; }

 private:
  std::optional<StoredEntry> stored_;
};

}  // namespace qalvenor::store
