/*
 * Gives the commands one store::PhoneTable to work through, whether the entries lie in the local
 * SQLite file or in a server table that the file links to. Opening looks for a link first and
 * otherwise opens the file itself, which for writing must also pass the check for numeric fields.
 * A new phone book is always a local file, filled through the same kind of table. Store failures
 * are reworded with the path by OnTable, except in OpenPhoneTableAsIs, which lets those of the
 * table itself through.
 */
#include "tools/phone_table.h"

#include "store/postgres/pg_table.h"
#include "store/postgres/server_address.h"
#include "store/postgres/session.h"
#include "store/sqlite/sqlite_table.h"
#include "tools/errors.h"
#include "tools/linked_book.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

std::unique_ptr<store::PhoneTable> TableOfFile(PhoneBook& book, bool forWriting) {
  return book.Guard("opening", [&] {
    // The table takes a share of the connection, since `book` is a local of OpenPhoneTableAsIs and
    // is destroyed as soon as the table is returned.
    return std::make_unique<sqlite::SqliteTable>(book.shared_database(), sqlite::kPhoneTable,
                                                 forWriting);
  });
}

// The server's table: the address was checked when the link was made and is checked again, so a
// file edited by hand cannot carry a password or leave the host open.
std::unique_ptr<store::PhoneTable> TableOnServer(const store::LinkRecord& link, bool forWriting) {
  auto session = std::make_shared<postgres::Session>(postgres::ServerAddress::Parse(link.server));
  return std::make_unique<postgres::PgTable>(std::move(session), link, forWriting);
}

// A phone book to add to: refused when its fields would change what is written.
void RefuseNumericFields(PhoneBook& book) {
  if (const auto numeric = NumericFields(book); !numeric.empty()) {
    throw ToolError(Format(Tr("%1 would change the entries written to it: %2. Nothing was "
                              "imported; export its entries ('qalvenor-db export') and import "
                              "them with these into a new phone book, whose fields are text"),
                           {Quoted(book.path()), NumericFieldsProblem(numeric)}));
  }
}

}  // namespace

std::unique_ptr<store::PhoneTable> OpenPhoneTableAsIs(const std::string& path,
                                                      PhoneBook::Mode mode) {
  const bool forWriting = mode == PhoneBook::Mode::ReadWrite;
  // A linked file returns here, so PhoneBook::Open and the numeric field check below apply to
  // local files alone.
  if (const auto link = LinkOfFile(path)) return TableOnServer(*link, forWriting);
  PhoneBook book = PhoneBook::Open(path, mode);
  // Only writing is refused: a phone book with numeric fields can still be opened ReadOnly, which
  // the export that the message advises relies on.
  if (forWriting) RefuseNumericFields(book);
  return TableOfFile(book, forWriting);
}

std::unique_ptr<store::PhoneTable> OpenPhoneTable(const std::string& path, PhoneBook::Mode mode) {
  return OnTable(path, "opening", [&] { return OpenPhoneTableAsIs(path, mode); });
}

bool CreatePhoneTable(const std::string& path,
                      const std::function<void(store::PhoneTable&)>& fill) {
  // The last argument makes `fill` run outside a transaction, as the table writes in its own. The
  // table is a temporary, gone once `fill` returns and so before the file is renamed into place.
  return CreatePhoneBook(
      path, [&](PhoneBook& book) { fill(*TableOfFile(book, true)); }, true);
}

void ReadEveryEntry(const std::string& path, store::PhoneTable& table,
                    const std::function<void(store::RowId id, const EntryView& entry)>& visit) {
  OnTable(path, "reading", [&] {
    const std::unique_ptr<store::EntryStream> stream = table.ReadAll();
    store::RowId id = 0;
    // One `id` and one `entry` serve every round, so a visitor must copy what it keeps after its
    // call. With an empty table the first Next gives false and `visit` is never called.
    for (EntryView entry; stream->Next(id, entry);) visit(id, entry);
  });
}

}  // namespace qalvenor::tools
