#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "store/entry.h"

namespace qalvenor::store {

// What went wrong, coarse enough for a caller to choose its words for the user.
enum class ErrorKind {
  BadArgument,     // an argument this engine does not take (provider, options, field list...)
  FileMissing,     // no file at the path
  NotAFile,        // a directory, FIFO, device or socket
  NoPermission,    // the system refuses to let this user read the file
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
  Busy,            // another program holds the database locked, or another computer holds it
  HeldElsewhere,   // on a shared folder, another computer took over this computer's hold
  DiskFull,        // no room left for the write
  NumericField,    // a field's column would store a text that looks like a number as a number
  Conflict,        // another program changed the entry since it was read
  Gone,            // another program deleted the entry since it was read
  Io,              // any other failure of the file or the engine
  // A linked phone book's database server cannot be reached; the message names it.
  ServerUnreachable,
  // The connection to the server broke during the operation; nothing was stored, and the next
  // operation connects again.
  ConnectionLost,
  // The connection broke as a write was committed, and whether it was stored cannot be told yet.
  OutcomeUnknown,
  // The server answered but refused the connection: it asks a password and none is known for
  // this computer; the one known is wrong; its certificate is not signed by an authority the link
  // trusts; it knows no role of the link's name; or it turns this computer or role away.
  NoPassword,
  WrongPassword,
  UntrustedServer,
  UnknownRole,
  ServerRefused,
  // The server's role lacks a privilege on the linked table (to read it, or to write it).
  NotGranted,
};

// Who holds a phone book on a shared folder, as a refusal to wait longer for it, or a hold lost
// while writing, tells of it. Implicitly made from the computer's name alone.
struct Holder {
  // What the lock file beside the phone book showed.
  enum class Lock {
    Held,     // another computer's hold (or, for a lost hold, the one that took it over)
    Removed,  // gone while this computer held the phone book
    Empty,    // nothing in it
    Garbled,  // not one of this program's
    RanOut,   // still this computer's own, but its lease ran out (paused or cut off)
  };
  Holder() = default;
  Holder(std::string name) : computer(std::move(name)) {}  // NOLINT(google-explicit-constructor)
  Holder(const char* name) : computer(name) {}              // NOLINT(google-explicit-constructor)

  std::string computer;  // empty where the lock file names none
  // When it took the hold, as its lock file says, in seconds since 1970 (UTC).
  std::optional<std::int64_t> since_s;
  // When the hold can be taken over should it not be renewed any more, by this computer's
  // clock, in seconds since 1970; unknown for a hold lost.
  std::optional<std::int64_t> free_at_s;
  Lock lock = Lock::Held;
};

// Every failure of the store: the message names the operation, the file or field, and why.
// `holder` tells of the computer that holds a phone book on a shared folder (Busy,
// HeldElsewhere), where it is known; empty otherwise.
class StoreError : public std::runtime_error {
 public:
  StoreError(ErrorKind kind, const std::string& message, Holder holder = {})
      : std::runtime_error(message), kind_(kind), holder_(std::move(holder)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const Holder& holder() const noexcept { return holder_; }

 private:
  ErrorKind kind_;
  Holder holder_;
};

// A failure found below the cursor (by an engine or by the cursor's own checks) before the
// operation and the place it happened on are named: the kind and why.
class Failure : public std::runtime_error {
 public:
  Failure(ErrorKind kind, const std::string& why, Holder holder = {})
      : std::runtime_error(why), kind_(kind), holder_(std::move(holder)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const Holder& holder() const noexcept { return holder_; }

 private:
  ErrorKind kind_;
  Holder holder_;
};

// "Operation failed on 'place': why"
std::string FailureMessage(std::string_view operation, std::string_view place,
                           std::string_view why);

// A failure to reach the server a linked phone book's table lies on, naming it ("office@host"),
// and, for a refused connection, the text that mends it where the message says to write it (a
// line of the password file, a certificate file's path); never a secret.
class ServerError : public StoreError {
 public:
  ServerError(ErrorKind kind, const std::string& message, std::string server,
              std::string remedy = {})
      : StoreError(kind, message), server_(std::move(server)), remedy_(std::move(remedy)) {}
  const std::string& server() const noexcept { return server_; }
  const std::string& remedy() const noexcept { return remedy_; }

 private:
  std::string server_;
  std::string remedy_;
};

// A write that found the entry changed (kind Conflict, with the stored values) or removed (kind
// Gone, without them) by another program. Nothing was written.
class ConflictError : public StoreError {
 public:
  ConflictError(ErrorKind kind, const std::string& message, std::optional<Entry> stored)
      : StoreError(kind, message), stored_(std::move(stored)) {}
  const std::optional<Entry>& stored() const noexcept { return stored_; }

 private:
  std::optional<Entry> stored_;
};

}  // namespace qalvenor::store
