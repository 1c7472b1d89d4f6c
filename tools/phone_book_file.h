#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry.h"
#include "store/error.h"
#include "store/sqlite/file_check.h"
#include "store/sqlite/hold_file.h"
#include "store/sqlite/schema.h"
#include "tools/errors.h"

namespace qalvenor::sqlite {
class Database;
class Hold;
class Statement;
}  // namespace qalvenor::sqlite

namespace qalvenor::tools {

// Says on the standard error, after a few seconds and then every few seconds, that a command
// waits for another computer's hold of the phone book at `path`, since when it is held, and when
// it is taken over should that computer have stopped.
sqlite::HoldWaitObserver TellWaitFor(const std::string& path);

using sqlite::FileKind;
using sqlite::KindOfFile;

// Refuses the file at `path`, of the kind Missing, NotARegularFile or Unreadable, saying which.
[[noreturn]] void RefuseUnreadable(FileKind kind, const std::string& path);

// A write that failed for want of room on the disk that holds the phone book.
class DiskFull : public ToolError {
 public:
  explicit DiskFull(const std::string& message) : ToolError(message) {}
};

// An open phone book file for the commands: an SQLite database with table "PHON" and its fields
// "Name", "phon" and "ADDERSS", opened through the same core as the program's store. On a shared
// folder each guarded piece of work runs inside a hold of the file (sqlite::Hold), so the file is
// held only while it is worked on.
class PhoneBook {
 public:
  enum class Mode { ReadOnly, ReadWrite };

  // Opens an existing phone book. Refuses, with a message that says why, anything that is not one
  // (a missing file, an empty file, an Access file, another SQLite database) and never writes to
  // a file it refuses.
  static PhoneBook Open(const std::string& path, Mode mode);

  PhoneBook(PhoneBook&& other) noexcept;
  PhoneBook& operator=(PhoneBook&&) = delete;
  PhoneBook(const PhoneBook&) = delete;
  ~PhoneBook();

  const std::string& path() const noexcept { return path_; }
  sqlite::Database& database() const noexcept { return *db_; }
  // The open file, to be shared with a table that outlives the phone book.
  const std::shared_ptr<sqlite::Database>& shared_database() const noexcept { return db_; }

  // Runs SQL that binds no values; throws ToolError naming `what` and the file.
  void Exec(const std::string& sql, std::string_view what);

  // Runs `work` inside a hold of the file, turning an engine failure (or a hold that cannot be
  // taken) into ToolError: "<what> '<path>' failed: <why>". The build collects each `what` written
  // here, and in Exec, for the translators.
  template <typename Fn>
  auto Guard(std::string_view what, Fn&& work) const {
    try {
      const Held held(*db_);
      return work();
    } catch (const std::runtime_error& failure) {
      if (!IsEngineFailure(failure)) throw;
      if (IsDiskFull(failure)) FailForWantOfRoom(what);
      Fail(what, Why(failure));
    }
  }
  [[noreturn]] void Fail(std::string_view what, std::string_view why) const;

 private:
  // A hold of the file for as long as it lives (nothing on a local folder).
  class Held {
   public:
    explicit Held(sqlite::Database& db);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::unique_ptr<sqlite::Hold> hold_;
  };
  friend void ForEachEntry(PhoneBook&, const std::function<void(std::int64_t, const EntryView&)>&,
                           std::int64_t);
  friend bool CreatePhoneBook(const std::string&, const std::function<void(PhoneBook&)>&, bool);
  PhoneBook(std::string path, std::unique_ptr<sqlite::Database> db);
  // The file at `file`, named `path` in messages.
  static PhoneBook Connect(const std::string& file, const std::string& path, Mode mode);
  static bool IsEngineFailure(const std::exception& failure) noexcept;
  static bool IsDiskFull(const std::exception& failure) noexcept;
  [[noreturn]] void FailForWantOfRoom(std::string_view what) const;
  // The failure's words; on a shared folder whose hold ran out, that is the cause.
  std::string Why(const std::exception& failure) const;
  void RequirePhoneTable();

  std::string path_;
  std::shared_ptr<sqlite::Database> db_;
};

// Throws the failure `failure` of the store met while doing `what` on the phone book at `path`:
// DiskFull where the disk is full, otherwise ToolError "<what> '<path>' failed: <why>".
[[noreturn]] void FailOnTable(const std::string& path, std::string_view what,
                              const store::Failure& failure);

// Makes a new phone book at `path` and runs `fill` on it inside the one transaction that also
// creates its table. It is built under a temporary name beside `path` (see new_file_in_place.h)
// and put in place, whole, by a rename that never replaces anything: an existing file (or link)
// is never touched, and no half-made file is ever under the name, even when the command is
// killed. Gives false, leaving nothing behind, when something has the name already or took it
// while the phone book was being made.
// With `fillAfterTable`, `fill` runs once the table is made, outside any transaction, for work
// that writes in transactions of its own.
[[nodiscard]] bool CreatePhoneBook(const std::string& path,
                                   const std::function<void(PhoneBook&)>& fill,
                                   bool fillAfterTable = false);

// Runs `fill` inside one write transaction of an open phone book: everything or nothing is kept.
void WriteToPhoneBook(PhoneBook& book, const std::function<void()>& fill);

// Puts a phone book back as it was before a write that failed: the engine leaves a write that
// failed in the middle (a full disk, for one) to be rolled back by the next connection, from the
// journal beside the file. Called once the failed connection is closed.
void RestoreAfterFailedWrite(const std::string& path) noexcept;

// A prepared insert of new entries into "PHON"; each new entry gets the next row identity.
class EntryInserter {
 public:
  explicit EntryInserter(PhoneBook& book);
  ~EntryInserter();
  EntryInserter(const EntryInserter&) = delete;
  EntryInserter& operator=(const EntryInserter&) = delete;

  // Gives the new entry's row identity.
  std::int64_t Insert(const EntryView& entry);
  std::uint64_t Count() const noexcept { return count_; }

 private:
  PhoneBook& book_;
  std::unique_ptr<sqlite::Statement> insert_;
  std::uint64_t count_ = 0;
};

// Calls `visit` with each entry and its row identity, in table order, up to the row identity
// `last`. Numbers read as their text, other stored values as their bytes.
void ForEachEntry(PhoneBook& book,
                  const std::function<void(std::int64_t id, const EntryView& entry)>& visit,
                  std::int64_t last = INT64_MAX);

// The phone book's fields whose declared type gives them numeric affinity, each with that type:
// the engine would store a phone number typed as 0551234871 as the number 551234871.
using sqlite::NumericField;
using sqlite::NumericFieldsProblem;
std::vector<NumericField> NumericFields(PhoneBook& book);

// A write that a crash interrupted leaves a hot journal beside the file, which only a read-write
// connection rolls back; a read-only one cannot read the file until then. Rolls it back where the
// file may be written, and says whether there was one to roll back. Throws ToolError, saying that
// it needs one read-write open, where the file or its folder may not be written.
bool RollBackInterruptedWrite(const std::string& path);

// For the commands that only read: throws ToolError, saying that the file needs one read-write
// open, where a write that a crash interrupted is still to be rolled back; the file and its
// journal are left as they are.
void RequireNoInterruptedWrite(const std::string& path);

// Runs `open` on the file at `path`, or, where opening it read-write would write to it (a file in
// write-ahead logging, whose log the last connection to close moves into it), on a copy of it
// and its log in a temporary folder, removed after; gives what `open` gives.
std::optional<std::string> OnUnwrittenFile(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::string&)>& open);

// The rows of a query that binds nothing, as texts ("" for null); failures name `what`.
std::vector<std::vector<std::string>> QueryTexts(PhoneBook& book, const std::string& sql,
                                                 std::string_view what);

}  // namespace qalvenor::tools
