/*
 * Inspects a table that another tool may have made, to learn whether it can serve as a phone book
 * and whether writes would keep the text as typed. FindPhoneTable gives the stored name, which
 * NumericFields can then take to pick out the fields whose declared type would turn digits into
 * numbers. Column names are matched without regard to case throughout.
 */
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
  // The spelling in the schema, not the caller's: asking for "phon" can give "PHON".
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

namespace {

// The affinity the engine gives a column of this declared type, by its rules: INT makes it
// INTEGER; CHAR, CLOB or TEXT, TEXT; BLOB or no type, none; REAL, FLOA or DOUB, REAL; anything
// else NUMERIC. Three of those turn a text that looks like a number into that number.
bool HasNumericAffinity(std::string_view declared) {
  std::string type(declared);
  for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const auto has = [&](std::string_view part) { return type.find(part) != type.npos; };
  // The order of the tests matters: "FLOATING POINT" holds INT and so counts as INTEGER, while
  // "VARCHAR(20)" gets as far as CHAR and is text. "STRING" matches none of them and ends up
  // numeric.
  if (has("INT")) return true;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return false;
  if (has("BLOB") || type.empty()) return false;
  return true;
}

}  // namespace

std::vector<NumericField> NumericFields(Database& db, std::string_view table) {
  std::vector<NumericField> numeric;
  Statement columns(db, "SELECT name, type FROM pragma_table_info(?1)");
  columns.BindText(1, table);
  while (columns.Step()) {
    const std::string name(columns.ColumnValue(0).value_or(""));
    const std::string type(columns.ColumnValue(1).value_or(""));
    for (const FieldId field : kFieldIds) {
      if (EqualsIgnoringCase(name, NameOf(field)) && HasNumericAffinity(type)) {
        numeric.push_back({field, type});
      }
    }
  }
  return numeric;
}

// Expects at least one field; callers check for an empty list first.
std::string NumericFieldsProblem(const std::vector<NumericField>& fields) {
  std::string list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Three fields are joined as a, b and c; two as a and b.
    if (i > 0) list += i + 1 == fields.size() ? " and " : ", ";
    list += "\"" + std::string(NameOf(fields[i].field)) + "\" (declared " +
            fields[i].declared_type + ")";
  }
  return std::string(fields.size() == 1 ? "its field " : "its fields ") + list +
         (fields.size() == 1 ? " has" : " have") +
         " numeric affinity: the engine stores a text that looks like a number as that number, "
         "so a phone number typed as 0551234871 would be stored as 551234871";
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
  const std::string wanted = db.JournalMode();
  Statement mode(db, "PRAGMA journal_mode = " + wanted);
  const bool switched = mode.Step() && mode.ColumnValue(0) == Value(wanted);
  return switched || db.IsReadOnly();
}

}  // namespace qalvenor::sqlite
