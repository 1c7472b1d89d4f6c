/*
 * Reads, writes and checks the link that a phone book file may hold in place of its entries.
 * Failures of SQLite and of the server are turned into ToolError with the file's name in it, so
 * callers need to handle only that.
 */
#include "tools/linked_book.h"

#include <cstdio>

#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "store/sqlite/database.h"
#include "store/sqlite/link_file.h"
#include "store/sqlite/transaction.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {

std::optional<store::LinkRecord> LinkOfFile(const std::string& path) {
  // A missing, empty or foreign file counts as not linked; refusing it is left to whoever opens it
  // next.
  if (KindOfFile(path) != FileKind::Sqlite) return std::nullopt;
  try {
    sqlite::OpenOptions options;
    options.mode = sqlite::OpenMode::ReadOnly;
    options.on_hold_wait = TellWaitFor(path);
    sqlite::Database database(path, options);
    return sqlite::ReadLink(database);
  } catch (const sqlite::Error& error) {
    throw ToolError(Format(Tr("reading %1 failed: %2"), {Quoted(path), error.what()}));
  } catch (const store::Failure& failure) {
    throw ToolError(Format(Tr("reading %1 failed: %2"), {Quoted(path), failure.what()}));
  }
}

void CreateLinkFile(const std::string& path, const store::LinkRecord& link) {
  // The exclusive creation claims the name; SQLite then opens the empty file as a new database.
  std::fclose(CreateFileExclusively(path));
  try {
    sqlite::Database database(path);
    sqlite::WriteTransaction transaction(database);
    sqlite::WriteLink(database, link);
    transaction.Commit();
  } catch (const sqlite::Error& error) {
    RemoveFile(path);
    throw ToolError(Format(Tr("writing the link to %1 failed: %2"), {Quoted(path), error.what()}));
  } catch (...) {
    // The database was closed as the exception left the block above, so the file is no longer open
    // when it is removed.
    RemoveFile(path);
    throw;
  }
}

std::string WriteGrantsMissing(const std::string& path, const store::LinkRecord& link) {
  try {
    postgres::Session session(postgres::ServerAddress::Parse(link.server));
    return postgres::GrantsMissing(session, link).toWrite;
  } catch (const store::Failure& failure) {
    throw ToolError(Format(Tr("asking the server of %1 for its role's privileges failed: %2"),
                           {Quoted(path), failure.what()}));
  }
}

}  // namespace qalvenor::tools
