#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry.h"

namespace qalvenor::sqlite {

class Database;

// The schema of a new phone book. The explicit integer primary key keeps the row identities
// (which the program's cursor goes by) through another tool's VACUUM.
inline constexpr std::string_view kPhoneBookSchema =
    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" TEXT, "
    "\"ADDERSS\" TEXT)";

inline constexpr std::string_view kPhoneTable = "PHON";

// What the file holds under a table name.
struct TableFinding {
  std::optional<std::string> table;      // its name as stored; none when there is no such table
  std::optional<FieldId> missing_field;  // the first phone book field the table lacks
};

// The table or view of this name, compared without regard to case as the engine compares names,
// and whether it has the phone book's three fields. Throws Error when the schema cannot be read.
TableFinding FindPhoneTable(Database& db, std::string_view name);

// A phone book field whose declared type gives it numeric affinity: the engine would store a text
// that looks like a number, such as the phone number 0551234871, as that number (551234871).
struct NumericField {
  FieldId field;
  std::string declared_type;
};
std::vector<NumericField> NumericFields(Database& db, std::string_view table);

// Says, in a sentence, which fields those are and what that does to what is written.
std::string NumericFieldsProblem(const std::vector<NumericField>& fields);

// The three fields as SQL: "Name", "phon", "ADDERSS".
std::string FieldListSql();

// Writes go through a rollback journal: write-ahead logging keeps shared memory beside the file,
// which is unsafe on shared folders. A file another tool left in that mode is switched back. A
// file that cannot be written keeps its mode, as nothing will be written through it. False when
// the file stays in another mode.
bool UseRollbackJournal(Database& db);

}  // namespace qalvenor::sqlite
