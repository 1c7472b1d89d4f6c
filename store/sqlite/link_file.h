#pragma once

#include <optional>
#include <string_view>

#include "store/link.h"

namespace qalvenor::sqlite {

class Database;

// A linked phone book is an SQLite file with this table, of names and values, in place of the
// table "PHON": it says where the phone book's table lies.
inline constexpr std::string_view kLinkTable = "QALVENOR_LINK";

// The name of the triggers by which a phone book whose entries moved to a server refuses writes:
// the prefix and the write it refuses (INSERT, UPDATE, DELETE).
inline constexpr std::string_view kMovedTriggerPrefix = "QALVENOR_MOVED_";

// The link the file holds, or none for a phone book that keeps its entries itself. Throws
// store::Failure when the file has the link table but it lacks an entry; Error when the schema
// cannot be read.
std::optional<store::LinkRecord> ReadLink(Database& db);

// Makes the link table in a new, empty file and writes the link into it, in the caller's
// transaction.
void WriteLink(Database& db, const store::LinkRecord& link);

}  // namespace qalvenor::sqlite
