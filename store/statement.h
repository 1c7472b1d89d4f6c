#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qalvenor::store {

// A failure of the engine, before the store has put it in terms of its operation and file.
struct SqliteFailure {
  int code;
  std::string message;
};

// One prepared statement, finalized when it goes out of scope. Values are always bound, never
// pasted into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void BindText(int index, const Value& value);
  void BindInt(int index, std::int64_t value);

  // Runs one step; true while it gives a row.
  bool Step();
  void Reset();

  std::int64_t ColumnInt(int column) const;
  // Text, a number's text form or a blob's bytes; nullopt for null. Valid until the next Step.
  Value ColumnValue(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Throws SqliteFailure when rc is not SQLITE_OK.
void Check(sqlite3* db, int rc);

// An identifier as SQL text, in double quotes with embedded quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace qalvenor::store
