/*
 * Stores a link record as rows of names and values and reads it back. Both directions loop over
 * the one list kEntries, so the reader asks for the same names the writer puts in. ReadLink looks
 * for the table first, which tells a phone book that keeps its own entries from a linked one.
 */
#include "store/sqlite/link_file.h"

#include <array>
#include <utility>

#include "store/error.h"
#include "store/sqlite/database.h"
#include "store/sqlite/statement.h"

namespace qalvenor::sqlite {
namespace {

using Member = std::string store::LinkRecord::*;
// An entry added here becomes required: ReadLink throws for a link table written without it.
constexpr std::array<std::pair<std::string_view, Member>, 5> kEntries = {{
    {"server", &store::LinkRecord::server},
    {"schema", &store::LinkRecord::schema},
    {"table", &store::LinkRecord::table},
    {"key", &store::LinkRecord::key},
    {"changes", &store::LinkRecord::changes},
}};

}  // namespace

std::optional<store::LinkRecord> ReadLink(Database& db) {
  const Hold hold(db);
  Statement table(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  table.BindText(1, kLinkTable);
  if (!table.Step()) return std::nullopt;
  Statement select(db,
                   "SELECT \"value\" FROM " + QuoteIdentifier(kLinkTable) + " WHERE \"name\" = ?1");
  store::LinkRecord link;
  for (const auto& [name, member] : kEntries) {
    // The engine takes new bindings on a stepped statement only after a reset.
    select.Reset();
    select.BindText(1, name);
    // A null value counts as missing, just like an absent row.
    if (!select.Step() || !select.ColumnValue(0)) {
      throw store::Failure(store::ErrorKind::NotADatabase,
                           "the file links to a database server but does not say its " +
                               std::string(name) + "; make the link again with 'qalvenor-db link'");
    }
    link.*member = std::string(*select.ColumnValue(0));
  }
  return link;
}

void WriteLink(Database& db, const store::LinkRecord& link) {
  // With no IF NOT EXISTS, the engine refuses a file that already has a link table.
  db.Exec("CREATE TABLE " + QuoteIdentifier(kLinkTable) +
          " (\"name\" TEXT PRIMARY KEY, \"value\" TEXT NOT NULL)");
  Statement insert(
      db, "INSERT INTO " + QuoteIdentifier(kLinkTable) + " (\"name\", \"value\") VALUES (?1, ?2)");
  for (const auto& [name, member] : kEntries) {
    insert.Reset();
    insert.BindText(1, name);
    insert.BindText(2, link.*member);
    insert.Step();
  }
}

}  // namespace qalvenor::sqlite
