/*
 * Moves a phone book's entries into a PostgreSQL table and puts a small link file in the old
 * file's place. RunLink checks the arguments and the file, then MoveUp does the server's part in
 * one transaction, calling back for the old file's move name and write lock once the server table
 * is ready. The order after that matters: the server's commit, the refusing triggers, the release
 * of the lock, the new link file, the renames. The move name, kept both in the old file and beside
 * the entries on the server, ties a repeated run to the earlier one.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "store/error.h"
#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "store/postgres/transaction.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"
#include "tools/command.h"
#include "tools/errors.h"
#include "tools/linked_book.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelp =
    "Usage: qalvenor-db link [--table NAME] [--schema NAME] SERVER PATH\n"
    "\n"
    "Makes PATH a phone book whose table \"PHON\" lies on a PostgreSQL server, so that several\n"
    "computers share one phone book. SERVER is a libpq connection string or URI, for instance\n"
    "'host=db.office.example dbname=phonebook user=reception' or\n"
    "'postgresql://reception@db.office.example/phonebook?sslmode=verify-full'. It must name its\n"
    "host and its database, and must not hold a password: put that in libpq's password file\n"
    "(~/.pgpass), or use a service file, a client certificate or peer authentication.\n"
    "\n"
    "On the server it makes the phone book's table with an identity key and the fields \"Name\",\n"
    "\"phon\" and \"ADDERSS\", unless it exists; an existing table needs those fields and a\n"
    "unique whole-number key. Beside it go the table NAME_changes and triggers that count every\n"
    "write, by any program. Only the table's owner makes these; any other role links to them as\n"
    "they are and needs only USAGE on the schema and SELECT, INSERT, UPDATE and DELETE on the two\n"
    "tables (a missing privilege is named with the GRANT that gives it).\n"
    "\n"
    "Where PATH is a phone book, its entries move up to the server, in their order, in one\n"
    "transaction; the file stays locked against writes while they do, and afterwards stays\n"
    "beside the link as PATH.before-link, refusing writes from copies of the program still\n"
    "running on it. The link takes PATH's place only once the server has committed the entries.\n"
    "Where PATH does not exist, only the link is made. A link that stopped part way can be run\n"
    "again: entries the server has already taken are not sent twice.\n"
    "\n"
    "Options:\n"
    "  --table NAME    the server table (default \"PHON\")\n"
    "  --schema NAME   its schema (default: the connection's current schema)\n";

// MoveUp reads both by these names and fills in what is not given: an empty schema name, and
// "PHON" for the table.
constexpr OptionRule kOptions[] = {{"table", true}, {"schema", true}};
// RunLink takes these by position, SERVER as 0 and PATH as 1, so their order must stay in step
// with it.
constexpr std::string_view kPositional[] = {"SERVER", "PATH"};
constexpr std::string_view kBackupSuffix = ".before-link";

// Copies of the program still running on the old file would go on writing into the backup,
// where no one would see their entries; from the moment the entries have moved, it refuses.
constexpr std::string_view kRefuseWrites[] = {"INSERT", "UPDATE", "DELETE"};

// Called while RunLink still holds the write lock, so the triggers and the end of the lock arrive
// in one commit and no other writer gets in between. IF NOT EXISTS lets a repeated run pass over
// triggers that an earlier one made.
void GuardOldFile(PhoneBook& book) {
  for (const std::string_view event : kRefuseWrites) {
    // One trigger for each kind of write, since an SQLite trigger answers to a single event.
    // RAISE(ABORT) undoes the statement that fired it and hands the message to the program that
    // tried to write.
    book.Exec("CREATE TRIGGER IF NOT EXISTS \"" + std::string(kMovedTriggerPrefix) +
                  std::string(event) + "\" BEFORE " +
                  std::string(event) +
                  " ON \"PHON\" BEGIN SELECT RAISE(ABORT, 'this phone book has moved to a "
                  "database server: open db1.mdb again to reach it'); END",
              "closing the old phone book");
  }
}

// The name of this file's move to a server, kept in the file (committed) before anything is
// sent: a link that stopped after the server had committed the entries, before the link took the
// file's place, is finished by running it again, without sending the entries twice.
std::string MoveNameOf(PhoneBook& book) {
  std::string name;
  WriteToPhoneBook(book, [&] {
    book.Exec("CREATE TABLE IF NOT EXISTS \"QALVENOR_MOVE\" (\"name\" TEXT NOT NULL)",
              "preparing the move of");
    // Looked up inside the write transaction: of two runs on the same file, the later one finds
    // the earlier one's name instead of adding a second.
    const auto rows = QueryTexts(book, "SELECT \"name\" FROM \"QALVENOR_MOVE\"", "reading");
    if (!rows.empty()) {
      name = rows[0][0];
      return;
    }
    // Four random numbers keep the names of different files apart, as they share the writer column
    // of one server table.
    std::random_device random;
    name = "moved ";
    for (int i = 0; i < 4; ++i) name += std::to_string(random());
    book.Guard("preparing the move of", [&] {
      sqlite::Statement insert(book.database(),
                               "INSERT INTO \"QALVENOR_MOVE\" (\"name\") VALUES (?1)");
      insert.BindText(1, name);
      insert.Step();
    });
  });
  // By now the transaction has committed, so the name outlasts a crash at any later step.
  return name;
}

// Whether the server already has the entries of the move `name`: how many it took then.
std::optional<std::int64_t> EntriesMovedBefore(postgres::Session& session,
                                               const store::LinkRecord& link,
                                               const std::string& name) {
  // The row is the one MoveUp adds, with the move name as writer and the number of entries as
  // writes. The name goes as a parameter, while the table's name has to be part of the SQL text.
  const postgres::Rows rows =
      session.Run({"SELECT writes::text FROM " +
                       postgres::QualifiedName(link.schema, link.changes) + " WHERE writer = $1",
                   {name}});
  // No row means no earlier move, which is not the same as a move of 0 entries: an empty phone
  // book leaves a row that says 0 and must not be moved again.
  if (rows.Count() == 0) return std::nullopt;
  return std::stoll(std::string(rows.At(0, 0).value_or("0")));
}

// On the server, in one transaction: the table made or checked, the entries added and the move
// recorded under its name. Returns the link once the server has committed them.
store::LinkRecord MoveUp(postgres::Session& session, const Arguments& args, PhoneBook* old,
                         const std::function<std::string()>& lockOld, std::uint64_t& moved,
                         bool& movedBefore, std::string& writeGrants) {
  const std::string where = "the " + session.address().Name();
  try {
    postgres::Transaction transaction(session);
    transaction.Begin();
    // Made or checked inside the transaction, so a failure further down does not leave a new table
    // committed on its own.
    const store::LinkRecord link = postgres::PrepareServerTable(
        session, args.Value("schema").value_or(""), args.Value("table").value_or("PHON"));
    writeGrants = postgres::GrantsMissing(session, link).toWrite;
    // Missing write privileges stop the command only when there are entries to send. With no old
    // file the link is still made, and RunLink prints the grants at the end.
    if (old && !writeGrants.empty()) {
      throw store::Failure(store::ErrorKind::NotGranted,
                           "the role may read the server table but not write it, so the "
                           "entries cannot move up; the server's administrator gives it that "
                           "with: " +
                               writeGrants);
    }
    // Only once the server has taken the table: a refused link leaves the old file as it was.
    const std::string moveName = old ? lockOld() : std::string();
    const std::optional<std::int64_t> before =
        old ? EntriesMovedBefore(session, link, moveName) : std::nullopt;
    // Reported through the reference so that RunLink can word its message for entries that an
    // earlier run had sent.
    movedBefore = before.has_value();
    postgres::EntryUploader uploader(session, link);
    if (old && !before) {
      ForEachEntry(*old, [&](std::int64_t, const EntryView& entry) { uploader.Add(entry); });
    }
    // Comes before the count is read and before COMMIT, so that entries still waiting in the
    // uploader belong to both.
    uploader.Flush();
    moved = before ? static_cast<std::uint64_t>(*before) : uploader.Count();
    // In the same transaction as the entries, so the server has both or neither. After a move of
    // 1200 entries the row holds "1200"; a second run reads it, sends nothing and reports 1200.
    if (old && !before) {
      session.Run({"INSERT INTO " + postgres::QualifiedName(link.schema, link.changes) +
                       " (writer, writes) VALUES ($1, $2)",
                   {moveName, std::to_string(moved)}});
    }
    try {
      transaction.Commit();
    } catch (const store::Failure& failure) {
      // A connection lost here leaves it open whether the server committed, so the message must
      // not claim that nothing happened there. Other failures go on to the outer handler, which
      // does say so.
      if (failure.kind() != store::ErrorKind::ConnectionLost) throw;
      throw ToolError(std::string(failure.what()) +
                      ". The connection broke during COMMIT, so whether the entries reached " +
                      where +
                      " is not known; nothing here was changed. Look at the server table "
                      "before linking again.");
    }
    return link;
  } catch (const store::Failure& failure) {
    throw ToolError("linking to " + where + " failed, and nothing was changed: " + failure.what());
  }
}

// The new link takes the old file's name in one rename; the old file keeps its bytes under the
// backup name.
void PutLinkInPlace(const std::string& path, const std::string& fresh, bool keepOld) {
  const fs::path target = PathFromUtf8(path);
  std::error_code ec;
  if (keepOld) {
    // With a second name for the old file, PATH goes on naming it until the rename below replaces
    // it, so there is no moment without a file under PATH.
    fs::create_hard_link(target, PathFromUtf8(path + std::string(kBackupSuffix)), ec);
    if (ec) {
      // A file system without hard links: the old name is briefly free.
      fs::rename(target, PathFromUtf8(path + std::string(kBackupSuffix)), ec);
      if (ec) throw ToolError("keeping " + Quoted(path) + " as a backup failed: " + ec.message());
    }
  }
  // Takes the place of the old file where the hard link worked, and fills the free name where the
  // old file was renamed or never existed.
  fs::rename(PathFromUtf8(fresh), target, ec);
  if (ec) {
    throw ToolError("putting the link in place of " + Quoted(path) + " failed: " + ec.message() +
                    "; the link is in " + Quoted(fresh));
  }
}

// Refusals that need only the arguments and the local file come first, before a session with the
// server is made.
int RunLink(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& server = args.Positional()[0];
  const std::string& path = args.Positional()[1];
  std::optional<postgres::ServerAddress> address;
  try {
    address = postgres::ServerAddress::Parse(server);
  } catch (const store::Failure& failure) {
    // A malformed SERVER is a mistake in the command line, so it is reported as wrong usage and
    // not as a failed link.
    throw UsageError(failure.what());
  }
  const std::string backup = path + std::string(kBackupSuffix);
  // Beside PATH, so that the final rename stays within one folder and does not have to copy
  // between file systems.
  const std::string fresh = path + ".link-new";
  const bool existing = KindOfFile(path) != FileKind::Missing;
  // The backup name matters only when there is an old file to keep; a new link makes no backup.
  if (existing && NameIsTaken(backup)) {
    throw ToolError(Quoted(backup) +
                    " already exists (the backup of an earlier link?); move it "
                    "away first");
  }
  if (existing) {
    // Asked before the file is opened as a phone book, so that a linked one gets this message with
    // the table it points to.
    if (const auto link = LinkOfFile(path)) {
      throw ToolError(Quoted(path) + " is already linked to the server table \"" + link->schema +
                      "\".\"" + link->table + "\"");
    }
  }

  std::optional<PhoneBook> old;
  // Declared after `old`, so that on an exception the transaction is destroyed before the database
  // it belongs to.
  std::optional<sqlite::WriteTransaction> lock;
  if (existing) old.emplace(PhoneBook::Open(path, PhoneBook::Mode::ReadWrite));
  const auto lockOld = [&] {
    // MoveNameOf commits a write transaction of its own, so it has to finish before the long one
    // starts on the same connection.
    const std::string moveName = MoveNameOf(*old);
    // Held until the entries are on the server and the old file refuses writes.
    old->Guard("locking", [&] { lock.emplace(old->database()); });
    return moveName;
  };
  postgres::Session session(*address);
  std::uint64_t moved = 0;
  bool movedBefore = false;
  std::string writeGrants;
  const store::LinkRecord link =
      MoveUp(session, args, old ? &*old : nullptr, lockOld, moved, movedBefore, writeGrants);
  if (old) {
    // Runs also when an earlier run had sent the entries, as that run may have stopped before it
    // made the triggers.
    GuardOldFile(*old);
    old->Guard("closing", [&] { lock->Commit(); });
    // Transaction first, then the phone book: the old file must be closed before it is renamed or
    // replaced.
    lock.reset();
    old.reset();
  }
  // Written whole under the temporary name, so that PATH never names a half-made link.
  CreateLinkFile(fresh, link);
  PutLinkInPlace(path, fresh, existing);

  context.out << "Linked " << Quoted(path) << " to the table \"" << link.schema << "\".\""
              << link.table << "\" in the " << address->Name() << ".\n";
  if (existing && movedBefore) {
    context.out << "The server already had the " << moved << (moved == 1 ? " entry" : " entries")
                << " of this phone book, from a link that stopped before it was done; the old "
                   "file is kept as "
                << Quoted(backup) << ".\n";
  } else if (existing) {
    context.out << "Moved " << moved << (moved == 1 ? " entry" : " entries")
                << " up to the server; the old file is kept as " << Quoted(backup) << ".\n";
  }
  // Reached with grants missing only when no entries had to move, since MoveUp refuses the other
  // case.
  if (!writeGrants.empty()) {
    context.out << "The link's role may read the phone book but not write it: the program will "
                   "refuse Add, Edit and Delete until the server's administrator runs "
                << writeGrants << "\n";
  }
  return kExitOk;
}

}  // namespace

const Command& LinkCommand() {
  // Built at the first call and kept until the program ends, so the reference handed out stays
  // valid.
  static const Command command{"link", "link a phone book to a table on a PostgreSQL server", kHelp,
                               kOptions, &RunLink};
  return command;
}

}  // namespace qalvenor::tools
