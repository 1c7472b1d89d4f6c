#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qalvenor::bench {

// A bare SQLite connection to a phone book, for the figures the store is measured against and
// for looking the file over. Failures throw std::runtime_error naming the SQL.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& file);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  void Exec(const std::string& sql);
  // The first column of the first row, as text (nullopt for null or no row).
  std::optional<std::string> QueryText(const std::string& sql);
  std::int64_t QueryInt(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement that is bound, stepped and reset again and again.
class PreparedStatement {
 public:
  PreparedStatement(sqlite3* db, const std::string& sql);
  ~PreparedStatement();
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  void BindText(int index, std::string_view text);
  void BindInt(int index, std::int64_t value);
  // Steps once: true for a row, false when done.
  bool Step();
  std::int64_t ColumnInt(int column) const;
  bool ColumnIsNull(int column) const;
  // The column's text and its length in bytes, fetched as the store fetches them.
  std::size_t ColumnBytes(int column) const;
  std::string ColumnText(int column) const;  // the bytes, whether stored as text or blob
  void Reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

// The bytes of the three fields of every entry added up: what any in-memory copy must hold.
std::uint64_t RawFieldBytes(SqliteFile& file);

}  // namespace qalvenor::bench
