#include "store/sqlite/schema.h"

#include <array>

#include "store/sqlite/database.h"
#include "store/sqlite/statement.h"
#include "util/text.h"

namespace qalvenor::sqlite {

TableFinding FindPhoneTable(Database& db, std::string_view name) {
  TableFinding finding;
  Statement table(db,
                  "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') "
                  "AND name = ?1 COLLATE NOCASE");
  table.BindText(1, name);
  if (!table.Step()) return finding;
  finding.table = std::string(*table.ColumnValue(0));

  Statement columns(db, "SELECT name FROM pragma_table_info(?1)");
  columns.BindText(1, *finding.table);
  std::array<bool, kFieldCount> present{};
  while (columns.Step()) {
    const Value column = columns.ColumnValue(0);
    for (const FieldId field : kFieldIds) {
      if (column && EqualsIgnoringCase(*column, NameOf(field))) present[IndexOf(field)] = true;
    }
  }
  for (const FieldId field : kFieldIds) {
    if (!present[IndexOf(field)]) {
      finding.missing_field = field;
      break;
    }
  }
  return finding;
}

std::string FieldListSql() {
  std::string sql;
  for (const FieldId field : kFieldIds) {
    sql += sql.empty() ? "" : ", ";
    sql += QuoteIdentifier(NameOf(field));
  }
  return sql;
}

bool UseRollbackJournal(Database& db) {
  Statement mode(db, "PRAGMA journal_mode = DELETE");
  const bool switched = mode.Step() && mode.ColumnValue(0) == Value("delete");
  return switched || db.IsReadOnly();
}

}  // namespace qalvenor::sqlite
