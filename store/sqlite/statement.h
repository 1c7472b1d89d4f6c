#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/entry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qalvenor::sqlite {

class Database;

// One prepared statement, finalized when it goes out of scope. Values are always bound, never
// pasted into the SQL text. Failures are thrown as sqlite::Error.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void BindText(int index, const Value& value);
  void BindInt(int index, std::int64_t value);

  // Runs one step; true while it gives a row.
  bool Step();
  void Reset();

  int ColumnCount() const noexcept;
  std::int64_t ColumnInt(int column) const;
  // Text, a number's text form or a blob's bytes; nullopt for null. Valid until the next Step.
  Value ColumnValue(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Throws Error when rc is not SQLITE_OK.
void Check(sqlite3* db, int rc);

// An identifier as SQL text, in double quotes with embedded quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace qalvenor::sqlite
