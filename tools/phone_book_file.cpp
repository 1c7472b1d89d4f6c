/*
 * Opens, creates, reads and writes phone books kept as SQLite files, and words their failures for
 * the user. Open refuses whatever is not a phone book before it hands one out; CreatePhoneBook
 * builds a new one under a temporary name and puts it in place when whole. Database work goes
 * through Guard with a phrase such as "reading", which ends up in the message beside the path.
 * Entries go in through EntryInserter within a transaction of the caller and come out through
 * ForEachEntry. Journals and write-ahead logs left beside a file are dealt with by separate
 * functions.
 */
#include "tools/phone_book_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/platform.h"
#include "store/error.h"
#include "store/sqlite/database.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"
#include "tools/errors.h"
#include "tools/new_file_in_place.h"
#include "tools/output_file.h"
#include "tools/text.h"
#include "tools/translation.h"

namespace qalvenor::tools {
namespace {

// Shared by the INSERT and the SELECT on "PHON", so both use the same field order, on which the
// parameter and column numbers below rest.
const std::string kFieldListSql = sqlite::FieldListSql();

// `file` is the temporary that is really made, `path` the name the user gave, which the messages
// speak of.
void CreateEmptyFile(const std::string& file, const std::string& path) {
  try {
    if (platform::CreateExclusively(file, "")) return;
    throw ToolError("cannot create " + Quoted(path) + ": " + Quoted(file) + " already exists");
  } catch (const platform::SystemError& error) {
    throw ToolError("cannot create " + Quoted(path) + ": " + error.what());
  }
}

// The journal a write leaves until it is committed or rolled back: present, not empty, and its
// header not zeroed (a zeroed one is a finished write's, in journal modes that keep the file).
bool HasLiveJournal(const std::string& path) {
  constexpr unsigned char kMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  // A missing journal needs no test of its own: nothing is read, the count stays 0 and the answer
  // is false, as it is for one shorter than the header.
  std::ifstream journal(PathFromUtf8(path + "-journal"), std::ios::binary);
  unsigned char head[sizeof kMagic] = {};
  journal.read(reinterpret_cast<char*>(head), sizeof head);
  return journal.gcount() == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0;
}

}  // namespace

// Meant for the three kinds that Open passes on. Any kind without a case here would be reported as
// unreadable.
[[noreturn]] void RefuseUnreadable(FileKind kind, const std::string& path) {
  switch (kind) {
    case FileKind::Missing:
      throw ToolError(Format(Tr("%1 does not exist"), {Quoted(path)}));
    case FileKind::NotARegularFile:
      throw ToolError(Format(Tr("%1 is not a regular file"), {Quoted(path)}));
    default:
      throw ToolError(
          Format(Tr("%1 cannot be read (no permission, or the disk failed)"), {Quoted(path)}));
  }
}

// The kind of the file is settled before SQLite sees it, so each wrong kind gets a message that
// says what to do about it.
PhoneBook PhoneBook::Open(const std::string& path, Mode mode) {
  const FileKind kind = KindOfFile(path);
  switch (kind) {
    case FileKind::Missing:
    case FileKind::NotARegularFile:
    case FileKind::Unreadable:
      // Does not return, so control cannot run on into the next case.
      RefuseUnreadable(kind, path);
    case FileKind::Empty:
      throw ToolError(Format(Tr("%1 is empty (0 bytes), not a phone book; remove it and make a "
                                "new one with 'qalvenor-db create'"),
                             {Quoted(path)}));
    case FileKind::Access:
      throw ToolError(Format(Tr("%1 is an Access-format file, not a phone book of this program; "
                                "bring its entries in with 'qalvenor-db import'"),
                             {Quoted(path)}));
    case FileKind::Other:
      throw ToolError(
          Format(Tr("%1 is not a phone book: it is not an SQLite database"), {Quoted(path)}));
    case FileKind::Sqlite:
      break;
  }
  // The file opened and the file named in messages are the same here; CreatePhoneBook passes two
  // different ones.
  PhoneBook book = Connect(path, path, mode);
  // Checked before the journal mode is touched, so that a database which is not a phone book is
  // not altered.
  book.RequirePhoneTable();
  // Written as the program writes: through a rollback journal, never write-ahead logging.
  if (mode == Mode::ReadWrite &&
      !book.Guard("opening", [&] { return sqlite::UseRollbackJournal(*book.db_); })) {
    throw ToolError(Quoted(path) +
                    " uses write-ahead logging and cannot be switched to a rollback journal");
  }
  return book;
}

sqlite::HoldWaitObserver TellWaitFor(const std::string& path) {
  // Held by shared pointer because the observer may be copied, and all copies must agree on when
  // to speak next. The first message comes after 3 seconds and later ones at least 5 seconds
  // apart: one given at 3200 ms puts the next at 8200 ms or later.
  auto nextAt = std::make_shared<std::int64_t>(3000);
  return [path, nextAt](const sqlite::HoldWait& wait) {
    if (wait.over || wait.waited_ms < *nextAt) return;
    *nextAt = wait.waited_ms + 5000;
    std::string said = "qalvenor-db: waiting for " + Quoted(path) + ": ";
    if (wait.lock == sqlite::HoldWait::Lock::Held) {
      said += "in use on the computer '" + wait.holder + "'" +
              (wait.since.empty() ? "" : " since " + wait.since);
    } else {
      said += wait.lock == sqlite::HoldWait::Lock::Empty ? "its lock file is empty"
                                                         : "its lock file is not this program's";
    }
    // Rounded up to whole seconds, so 4001 ms reads as 5 s and the last moment as 1 s, not 0. A
    // negative time adds nothing to the message.
    if (wait.takeover_in_ms >= 0) {
      said += "; should it not be renewed, it is taken over in " +
              std::to_string((wait.takeover_in_ms + 999) / 1000) + " s";
    }
    // To the error stream, so the command's own output stays unmixed, and flushed at once because
    // the wait goes on.
    std::cerr << said << std::endl;
  };
}

// Does not look for the table, which lets CreatePhoneBook connect to a file that is still empty;
// Open adds that check.
PhoneBook PhoneBook::Connect(const std::string& file, const std::string& path, Mode mode) {
  sqlite::OpenOptions options;
  options.on_hold_wait = TellWaitFor(path);
  options.mode = mode == Mode::ReadOnly ? sqlite::OpenMode::ReadOnly : sqlite::OpenMode::ReadWrite;
  try {
    return PhoneBook(path, std::make_unique<sqlite::Database>(file, options));
  } catch (const std::runtime_error& error) {
    // Anything else is not about opening the database and passes through unchanged.
    if (!IsEngineFailure(error)) throw;
    throw ToolError("opening " + Quoted(path) + " failed: " + error.what());
  }
}

PhoneBook::PhoneBook(std::string path, std::unique_ptr<sqlite::Database> db)
    : path_(std::move(path)), db_(std::move(db)) {}

// Keeps one hold for as long as the object lives, so that ForEachEntry can span many guarded steps
// with it.
PhoneBook::Held::Held(sqlite::Database& db) : hold_(std::make_unique<sqlite::Hold>(db)) {}
PhoneBook::Held::~Held() = default;
PhoneBook::PhoneBook(PhoneBook&& other) noexcept = default;
PhoneBook::~PhoneBook() = default;

// The engine's failures and the hold's (a shared folder's lock file).
bool PhoneBook::IsEngineFailure(const std::exception& failure) noexcept {
  return dynamic_cast<const sqlite::Error*>(&failure) != nullptr ||
         dynamic_cast<const store::Failure*>(&failure) != nullptr;
}

// A full disk shows up in two forms: an SQLite code that has to be mapped to a kind, or a store
// failure that carries its kind already.
bool PhoneBook::IsDiskFull(const std::exception& failure) noexcept {
  const auto* engine = dynamic_cast<const sqlite::Error*>(&failure);
  if (engine != nullptr)
    return sqlite::KindOfEngineCode(engine->code()) == store::ErrorKind::DiskFull;
  const auto* store = dynamic_cast<const store::Failure*>(&failure);
  return store != nullptr && store->kind() == store::ErrorKind::DiskFull;
}

namespace {

// Throws a type of its own, so that callers can tell a full disk from other failures.
[[noreturn]] void FailForWantOfRoomOn(const std::string& path, std::string_view what) {
  throw DiskFull(Format(Tr("%1 %2 failed: the disk that holds it is full. Nothing was changed; "
                           "make room on that disk and try again"),
                        {Tr(what), Quoted(path)}));
}

[[noreturn]] void FailOn(const std::string& path, std::string_view what, std::string_view why) {
  throw ToolError(Format(Tr("%1 %2 failed: %3"), {Tr(what), Quoted(path), why}));
}

}  // namespace

// The first call does not return, so the general message is reached only for the other kinds.
void FailOnTable(const std::string& path, std::string_view what, const store::Failure& failure) {
  if (failure.kind() == store::ErrorKind::DiskFull) FailForWantOfRoomOn(path, what);
  FailOn(path, what, failure.what());
}

void PhoneBook::FailForWantOfRoom(std::string_view what) const {
  FailForWantOfRoomOn(path_, what);
}

// On a shared folder SQLite's own text may hide that another computer holds the file. The
// database's description replaces it only in that case; otherwise the failure's own text stands.
std::string PhoneBook::Why(const std::exception& failure) const {
  const auto* engine = dynamic_cast<const sqlite::Error*>(&failure);
  if (engine != nullptr && db_->shared()) {
    const store::Failure described = db_->Describe(*engine);
    if (described.kind() == store::ErrorKind::HeldElsewhere) return described.what();
  }
  return failure.what();
}

void PhoneBook::Exec(const std::string& sql, std::string_view what) {
  Guard(what, [&] { db_->Exec(sql); });
}

void PhoneBook::Fail(std::string_view what, std::string_view why) const {
  FailOn(path_, what, why);
}

void PhoneBook::RequirePhoneTable() {
  // Reading the schema reads the file's first page: a damaged file fails here.
  const sqlite::TableFinding finding =
      Guard("reading", [&] { return sqlite::FindPhoneTable(*db_, sqlite::kPhoneTable); });
  // The missing table is reported before a missing field, as the fields mean nothing without it.
  if (!finding.table) {
    throw ToolError(Format(Tr("%1 is not a phone book: the SQLite database has no table \"PHON\""),
                           {Quoted(path_)}));
  }
  if (finding.missing_field) {
    throw ToolError(Format(Tr("%1 is not a phone book: its table \"PHON\" has no field \"%2\""),
                           {Quoted(path_), NameOf(*finding.missing_field)}));
  }
}

// Returns false when the name is taken, either at the start or by the time the file is finished,
// and throws on other failures. With `fillAfterTable` false, the table and what `fill` adds are
// one transaction; with true, `fill` runs after the table is committed and can make transactions
// of its own.
bool CreatePhoneBook(const std::string& path, const std::function<void(PhoneBook&)>& fill,
                     bool fillAfterTable) {
  // Before any work: an import that found no file may meet one another import has made since.
  if (NameIsTaken(path)) return false;
  // A leftover of this process has the very name made next and would make its exclusive creation
  // fail.
  RemoveLeftoverTemporaries(path);
  const std::string temporary = TemporaryNameFor(path);
  CreateEmptyFile(temporary, path);
  try {
    {
      // Connect and not Open, which refuses an empty file.
      PhoneBook book = PhoneBook::Connect(temporary, path, PhoneBook::Mode::ReadWrite);
      WriteToPhoneBook(book, [&] {
        book.Exec(std::string(sqlite::kPhoneBookSchema), "creating the table in");
        if (!fillAfterTable) fill(book);
      });
      if (fillAfterTable) fill(book);
    }  // closed, its journal gone, before it takes the name
    // False means that something took the name while the file was being filled; the work is then
    // dropped below and the other file left alone.
    if (PutInPlace(temporary, path)) return true;
  } catch (...) {
    // Reached for every exception, those thrown by `fill` included, after the phone book's own
    // block has closed it.
    RemoveFile(temporary);
    RemoveFile(temporary + "-journal");
    throw;
  }
  RemoveFile(temporary);
  return false;
}

// Runs `fill` inside one write transaction and commits only if it returns. An exception leaves
// without Commit. `fill` must not begin another transaction on the same phone book.
void WriteToPhoneBook(PhoneBook& book, const std::function<void()>& fill) {
  // IMMEDIATE takes the write lock at once, so a busy file fails before any work is done.
  std::optional<sqlite::WriteTransaction> transaction;
  book.Guard("writing to", [&] { transaction.emplace(book.database()); });
  // Outside Guard, so that failures in `fill` keep the wording given to them there.
  fill();
  book.Guard("writing to", [&] { transaction->Commit(); });
}

void RestoreAfterFailedWrite(const std::string& path) noexcept {
  // Called when a write has already failed, so a second failure here is dropped and cannot hide
  // the first.
  try {
    RollBackInterruptedWrite(path);
  } catch (const std::exception&) {
    // Left, as after a crash, to the next read-write open, which the program or a command makes.
  }
}

// Prepares the INSERT once for all the entries. It begins no transaction: outside one, SQLite
// would commit every row by itself, which is slow and can leave part of the entries.
EntryInserter::EntryInserter(PhoneBook& book) : book_(book) {
  insert_ = book.Guard("writing to", [&] {
    return std::make_unique<sqlite::Statement>(
        book.database(), "INSERT INTO \"PHON\" (" + kFieldListSql + ") VALUES (?1, ?2, ?3)");
  });
}

EntryInserter::~EntryInserter() = default;

std::int64_t EntryInserter::Insert(const EntryView& entry) {
  const std::int64_t id = book_.Guard("writing an entry to", [&] {
    for (const FieldId field : kFieldIds) {
      // SQLite numbers parameters from 1 and IndexOf counts from 0, so the first field goes to ?1
      // and the third to ?3.
      insert_->BindText(static_cast<int>(IndexOf(field)) + 1, entry[field]);
    }
    insert_->Step();
    // Makes the statement ready to be bound and run again for the next entry.
    insert_->Reset();
    return book_.database().LastInsertRowId();
  });
  // Reached only if the row went in, so the count leaves out failed inserts.
  ++count_;
  return id;
}

// Visits the entries in rowid order up to and including `last`, one row at a time, so memory does
// not grow with the phone book.
void ForEachEntry(PhoneBook& book,
                  const std::function<void(std::int64_t id, const EntryView& entry)>& visit,
                  std::int64_t last) {
  // One hold for the whole read: the statement lives across the guarded steps.
  std::optional<PhoneBook::Held> held;
  book.Guard("reading", [&] { held.emplace(book.database()); });
  // Declared after the hold, so the statement is finished before the hold is let go.
  sqlite::Statement select = book.Guard("reading", [&] {
    return sqlite::Statement(
        book.database(),
        "SELECT rowid, " + kFieldListSql + " FROM \"PHON\" WHERE rowid <= ?1 ORDER BY rowid");
  });
  book.Guard("reading", [&] { select.BindInt(1, last); });
  while (book.Guard("reading", [&] { return select.Step(); })) {
    const EntryView entry = book.Guard("reading", [&] {
      return EntryView{select.ColumnValue(1), select.ColumnValue(2), select.ColumnValue(3)};
    });
    // Outside Guard, so a failure of the visitor, such as the upload in MoveUp, is not reported as
    // one of reading this file. Column 0 is the rowid, which is why the fields start at 1.
    visit(select.ColumnInt(0), entry);
  }
}

std::vector<NumericField> NumericFields(PhoneBook& book) {
  return book.Guard("reading",
                    [&] { return sqlite::NumericFields(book.database(), sqlite::kPhoneTable); });
}

namespace {

// A hot journal beside the file: `reader` when the command only reads, otherwise the user may not
// write the file or its folder.
ToolError InterruptedWrite(const std::string& path, bool reader) {
  // Only the journal's own name, as the message says that it lies beside the file.
  const std::string journal = Utf8FromPath(PathFromUtf8(path).filename()) + "-journal";
  return ToolError(Format(
      reader ? Tr("%1 holds a write that was interrupted (a crash left its journal '%2' beside "
                  "it), which must be rolled back before the file can be read; that needs one "
                  "read-write open, which this command, as it only reads, does not make. Open it "
                  "once as a user who may write it, for instance by starting the program, and "
                  "try again")
             : Tr("%1 holds a write that was interrupted (a crash left its journal '%2' beside "
                  "it), which must be rolled back before the file can be read; that needs one "
                  "read-write open, which this user may not make (the file or its folder cannot "
                  "be written). Open it once as a user who may write it, for instance by "
                  "starting the program, and try again"),
      {Quoted(path), journal}));
}

// Whether the file's header says that it is written through a write-ahead log: its read and
// write versions (bytes 18 and 19) are 2.
bool InWriteAheadLogMode(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  char head[20] = {};
  file.read(head, sizeof head);
  // A file shorter than 20 bytes fails the count and is taken as not in this mode.
  return file.gcount() == sizeof head && head[18] == 2 && head[19] == 2;
}

}  // namespace

void RequireNoInterruptedWrite(const std::string& path) {
  // A missing or foreign file passes without complaint here; Open has the messages for those.
  if (KindOfFile(path) != FileKind::Sqlite || !HasLiveJournal(path)) return;
  throw InterruptedWrite(path, true);
}

// Lets `open` look at a file without writing beside it. SQLite makes or changes files next to a
// database in write-ahead mode even for a reader, so such a file is copied to a temporary folder
// and opened there; others are opened where they are.
std::optional<std::string> OnUnwrittenFile(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::string&)>& open) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(PathFromUtf8(path + "-wal"), ec) && !InWriteAheadLogMode(path)) return open(path);
  std::string folder;
  try {
    folder = platform::MakeTemporaryFolder("qalvenor-check-");
  } catch (const platform::SystemError& error) {
    throw ToolError("making a temporary folder for a copy of " + Quoted(path) +
                    " failed: " + error.what() + " (TMPDIR names another folder for it)");
  }
  // Keeps the file's own name, so that the log copied with "-wal" added is found as belonging to
  // it.
  const fs::path copy = fs::path(folder) / PathFromUtf8(path).filename();
  try {
    fs::copy_file(PathFromUtf8(path), copy);
    // The log may hold committed writes that are not in the main file yet; without it the copy
    // would show an older state.
    if (fs::exists(PathFromUtf8(path + "-wal"), ec)) {
      fs::copy_file(PathFromUtf8(path + "-wal"), copy.string() + "-wal");
    }
  } catch (const fs::filesystem_error& error) {
    // The form with an error code does not throw, so cleaning up cannot replace the failure being
    // reported.
    fs::remove_all(folder, ec);
    throw ToolError("copying " + Quoted(path) +
                    " to a temporary folder failed: " + error.code().message());
  }
  std::optional<std::string> result;
  try {
    result = open(copy.string());
  } catch (...) {
    fs::remove_all(folder, ec);
    throw;
  }
  fs::remove_all(folder, ec);
  // The copy's name stands for the file's in what `open` says.
  for (std::size_t at = 0; result && (at = result->find(copy.string(), at)) != std::string::npos;
       at += path.size()) {
    // The search goes on after the inserted path, so text just put in is not searched again. With
    // the copy "/tmp/c/a.mdb" found at 5 and the path "a.mdb", 12 characters become 5 and the
    // search resumes at 10.
    result->replace(at, copy.string().size(), path);
  }
  return result;
}

// Returns true only when there was a live journal and it is gone afterwards.
bool RollBackInterruptedWrite(const std::string& path) {
  if (KindOfFile(path) != FileKind::Sqlite || !HasLiveJournal(path)) return false;
  try {
    // A read-write connection's first read rolls a hot journal back; one that belongs to a
    // write still going on (another program's) is left to it.
    sqlite::Database db(path);
    // Opening alone reads nothing; this read is what makes SQLite find the journal and roll it
    // back.
    db.ReadSchema();
  } catch (const sqlite::Error& error) {
    // The rollback has to write, so a user without that right gets the message that tells who can
    // do it.
    if (sqlite::KindOfEngineCode(error.code()) == store::ErrorKind::ReadOnly) {
      throw InterruptedWrite(path, false);
    }
    throw ToolError("rolling back the interrupted write of " + Quoted(path) +
                    " failed: " + error.what());
  }
  // Still there when it belongs to another program's running write, so nothing was rolled back.
  return !HasLiveJournal(path);
}

// Gathers the whole result in memory, so it suits small results; ForEachEntry is the way to read
// the entries.
std::vector<std::vector<std::string>> QueryTexts(PhoneBook& book, const std::string& sql,
                                                 std::string_view what) {
  return book.Guard(what, [&] {
    sqlite::Statement query(book.database(), sql);
    std::vector<std::vector<std::string>> rows;
    while (query.Step()) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < query.ColumnCount(); ++c) {
        // NULL and an empty text both come out as "", so a caller that must tell them apart cannot
        // use this.
        row.emplace_back(query.ColumnValue(c).value_or(""));
      }
    }
    return rows;
  });
}

}  // namespace qalvenor::tools
