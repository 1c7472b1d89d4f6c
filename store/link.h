#pragma once

#include <string>

namespace qalvenor::store {

// What a linked phone book file holds instead of entries: where the table "PHON" really lies.
// The server is a libpq connection string that names its host and database and carries no
// password; the names are the server table's own, unquoted.
struct LinkRecord {
  std::string server;
  std::string schema;
  std::string table;
  std::string key;      // the table's identity column, which gives the table order
  std::string changes;  // the table, in the same schema, that counts the phone table's writes
};

}  // namespace qalvenor::store
