#include "tools/linked_book.h"

#include <cstdio>

#include "store/connection.h"
#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "store/recordset.h"
#include "store/sqlite/database.h"
#include "store/sqlite/link_file.h"
#include "store/sqlite/transaction.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {

std::optional<store::LinkRecord> LinkOfFile(const std::string& path) {
  if (KindOfFile(path) != FileKind::Sqlite) return std::nullopt;
  try {
    sqlite::OpenOptions options;
    options.mode = sqlite::OpenMode::ReadOnly;
    options.on_hold_wait = TellWaitFor(path);
    sqlite::Database database(path, options);
    return sqlite::ReadLink(database);
  } catch (const sqlite::Error& error) {
    throw ToolError("reading " + Quoted(path) + " failed: " + error.what());
  } catch (const store::Failure& failure) {
    throw ToolError("reading " + Quoted(path) + " failed: " + failure.what());
  }
}

void CreateLinkFile(const std::string& path, const store::LinkRecord& link) {
  std::fclose(CreateFileExclusively(path));
  try {
    sqlite::Database database(path);
    sqlite::WriteTransaction transaction(database);
    sqlite::WriteLink(database, link);
    transaction.Commit();
  } catch (const sqlite::Error& error) {
    RemoveFile(path);
    throw ToolError("writing the link to " + Quoted(path) + " failed: " + error.what());
  } catch (...) {
    RemoveFile(path);
    throw;
  }
}

void ForEachLinkedEntry(const std::string& path,
                        const std::function<void(std::int64_t id, const EntryView& entry)>& visit) {
  store::Connection connection;
  connection.SetProvider(store::kEngineProvider);
  connection.Open(path);
  store::Recordset cursor;
  cursor.Open("PHON", connection, store::adOpenStatic, store::adLockReadOnly);
  if (cursor.RecordCount() == 0) return;
  const store::Fields fields = cursor.GetFields();
  const store::Field name = fields.Item("Name"), phone = fields.Item("phon"),
                     address = fields.Item("ADDERSS");
  for (cursor.MoveFirst(); !cursor.Eof(); cursor.MoveNext()) {
    visit(cursor.CurrentRowId(), EntryView{name.GetValue(), phone.GetValue(), address.GetValue()});
  }
}

std::string WriteGrantsMissing(const std::string& path, const store::LinkRecord& link) {
  try {
    postgres::Session session(postgres::ServerAddress::Parse(link.server));
    return postgres::GrantsMissing(session, link).toWrite;
  } catch (const store::Failure& failure) {
    throw ToolError("asking the server of " + Quoted(path) + " for its role's privileges failed: " +
                    failure.what());
  }
}

std::uint64_t AddToLinkedBook(
    const std::string& path,
    const std::function<void(const std::function<void(const EntryView&)>&)>& produce) {
  const std::optional<store::LinkRecord> link = LinkOfFile(path);
  if (!link) throw ToolError(Quoted(path) + " is not a linked phone book");
  try {
    postgres::Session session(postgres::ServerAddress::Parse(link->server));
    session.Run("BEGIN");
    if (const auto missing = postgres::MissingField(session, *link)) {
      throw ToolError("the server table of " + Quoted(path) + " has no field \"" +
                      std::string(NameOf(*missing)) + "\"");
    }
    postgres::EntryUploader uploader(session, *link);
    produce([&](const EntryView& entry) { uploader.Add(entry); });
    uploader.Flush();
    try {
      session.Run("COMMIT");
    } catch (const store::Failure& failure) {
      if (failure.kind() != store::ErrorKind::ConnectionLost) throw;
      throw ToolError("adding the entries to " + Quoted(path) + ": " + failure.what() +
                      ". The connection broke during COMMIT, so whether they were added is not "
                      "known; look at the phone book before importing again.");
    }
    return uploader.Count();
  } catch (const store::Failure& failure) {
    throw ToolError("adding the entries to " + Quoted(path) +
                    " failed, and none was added: " + failure.what());
  }
}

}  // namespace qalvenor::tools
