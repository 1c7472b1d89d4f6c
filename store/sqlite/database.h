#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/sqlite/hold_file.h"
#include "store/sqlite/sharing.h"

struct sqlite3;

// The one layer of the project over the SQLite C library: the program's store and qalvenor-db
// both open, read and write phone book files through it.
namespace qalvenor::sqlite {

// How long a write waits for another program's lock before it fails as busy: the store's default.
using store::kDefaultBusyTimeoutMs;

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
  Sharing sharing = Sharing::Detect;
  int stale_hold_ms = kDefaultStaleHoldMs;  // see HoldFile
  HoldWaitObserver on_hold_wait;            // hears of a wait for another computer's hold
};

// An open SQLite file. It never creates a file, never takes a name for a URI with options of its
// own, waits for other programs' locks up to the busy timeout, and writes with synchronous FULL,
// so a write acknowledged has reached the disk.
//
// On a folder that other computers may reach, the engine reaches the file only inside a Hold:
// the hold is taken, the engine opens the file afresh (so no page comes from a cache filled
// before another computer's write), and the engine closes it again when the hold is let go. A
// hold is kept, with the file open, for a moment after it ends (a second, or a quarter of the
// stale time), so that a run of operations takes it once; it is let go within a tenth of a second
// when another process asks for it.
class Database {
 public:
  // Throws Error when the engine cannot open the file. On a shared folder the file is opened
  // inside each hold instead, and its failures come from there.
  Database(const std::string& path, const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const noexcept { return path_; }
  // The engine's handle; null on a shared folder outside a hold.
  sqlite3* handle() const noexcept;
  bool shared() const noexcept { return shared_ != nullptr; }
  // The rollback journal's mode that writes use: "truncate" on a share, where removing the
  // journal at each commit is refused while another computer still has it open, "delete"
  // elsewhere.
  std::string JournalMode() const;

  void SetBusyTimeoutMs(int milliseconds);
  // Runs SQL that binds no values.
  void Exec(const std::string& sql);
  // Reads the schema, which reads the file's first page: a damaged or foreign file fails here.
  void ReadSchema();

  // Rows changed by the last statement, and the row identity of the last insert.
  std::int64_t Changes() const noexcept;
  std::int64_t LastInsertRowId() const noexcept;
  bool IsReadOnly() const noexcept;
  // Changes whenever another connection has committed a write to the file. On a shared folder,
  // where each hold has a connection of its own, it is the file's change counter.
  std::int64_t DataVersion();
  // The version once a write of this connection has committed, called after the commit, still
  // inside its hold; `before` is DataVersion read inside the write's transaction.
  std::int64_t VersionAfterOwnWrite(std::int64_t before);
  // The file's size in bytes, or 0 where it cannot be read.
  std::size_t FileBytes() const;

  // On a shared folder: reads the lock file back before a commit and throws store::Failure
  // (HeldElsewhere) when the hold was lost. Nothing to do on a local folder.
  void ConfirmHold();
  // On a shared folder: throws store::Failure (HeldElsewhere) when the hold ran out during a
  // read, whose rows then cannot be trusted.
  void CheckHoldAfterRead() const;

  // The kind of an engine failure on this file and the words for it. `opening` tells a failure
  // to open the file from one of a later read or write.
  store::Failure Describe(const Error& error, bool opening = false) const;

 private:
  friend class Hold;
  struct Shared;
  void Connect();
  void Disconnect() noexcept;
  void BeginHold();
  void EndHold() noexcept;
  void LetGo() noexcept;
  void LetGoWhenIdle();
  static void EndOfHold(Shared& shared) noexcept;
  static bool TakeAsked(Shared& shared);
  void RemoveEmptyJournal() noexcept;
  void CheckAgainstServer();
  bool ReadsWhatTheServerHas() const;
  store::Failure HoldLost() const;

  std::string path_;
  OpenOptions options_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Shared> shared_;
};

// Everything the engine does with the file while a Hold lives is done while no other computer
// can change it. Holds nest; on a local folder a hold does nothing, as the engine's own locks
// suffice there. Throws store::Failure (Busy naming the computer that holds the file, ReadOnly,
// Io) or Error when the file cannot be opened.
class Hold {
 public:
  explicit Hold(Database& db);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Database& db_;
};

// The kind of a failure, from the engine's (extended) result code.
store::ErrorKind KindOfEngineCode(int code);

// Database::Describe for the file at `path`, also where it could not be opened.
store::Failure DescribeFailure(const std::string& path, const Error& error, bool opening);

}  // namespace qalvenor::sqlite
