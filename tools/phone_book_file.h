#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/entry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qalvenor::tools {

// The schema of a new phone book. The explicit integer primary key keeps the row identities
// (which the program's cursor goes by) through another tool's VACUUM.
inline constexpr std::string_view kPhoneBookSchema =
    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" TEXT, "
    "\"ADDERSS\" TEXT)";

// What lies at a path, from its type and its first bytes.
enum class FileKind { Missing, NotARegularFile, Empty, Sqlite, Access, Other };
FileKind KindOfFile(const std::string& path);

// An open connection to a phone book file: an SQLite database with table "PHON" and its fields
// "Name", "phon" and "ADDERSS". Rollback journal and synchronous FULL, as the program writes.
class PhoneBook {
 public:
  enum class Mode { ReadOnly, ReadWrite };

  // Opens an existing phone book. Refuses, with a message that says why, anything that is not one
  // (a missing file, an empty file, an Access file, another SQLite database) and never writes to
  // a file it refuses.
  static PhoneBook Open(const std::string& path, Mode mode);

  PhoneBook(PhoneBook&& other) noexcept;
  PhoneBook& operator=(PhoneBook&&) = delete;
  PhoneBook(const PhoneBook&) = delete;
  ~PhoneBook();

  const std::string& path() const noexcept { return path_; }
  sqlite3* handle() const noexcept { return db_; }

  // Runs SQL that binds no values; throws ToolError naming `what` and the file.
  void Exec(const char* sql, std::string_view what);
  // Throws ToolError: "<what> failed on '<path>': <the engine's message>".
  [[noreturn]] void Fail(std::string_view what) const;

  // The phone book's text fields in order, quoted for SQL.
  static constexpr std::string_view kFieldList = "\"Name\", \"phon\", \"ADDERSS\"";

 private:
  friend void CreatePhoneBook(const std::string&, const std::function<void(PhoneBook&)>&);
  PhoneBook(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  static PhoneBook Connect(const std::string& path, Mode mode);
  void RequirePhoneTable();

  std::string path_;
  sqlite3* db_;
};

// Makes a new phone book at `path` and runs `fill` on it inside the one transaction that also
// creates its table. The file is created exclusively, so an existing file (or a link) is never
// touched; if anything fails, the half-made file is removed again.
void CreatePhoneBook(const std::string& path, const std::function<void(PhoneBook&)>& fill);

// Runs `fill` inside one write transaction of an open phone book: everything or nothing is kept.
void WriteToPhoneBook(PhoneBook& book, const std::function<void()>& fill);

// A prepared insert of new entries into "PHON"; each new entry gets the next row identity.
class EntryInserter {
 public:
  explicit EntryInserter(PhoneBook& book);
  ~EntryInserter();
  EntryInserter(const EntryInserter&) = delete;
  EntryInserter& operator=(const EntryInserter&) = delete;

  void Insert(const EntryView& entry);
  std::uint64_t Count() const noexcept { return count_; }

 private:
  PhoneBook& book_;
  sqlite3_stmt* insert_ = nullptr;
  std::uint64_t count_ = 0;
};

// Calls `visit` with each entry and its row identity, in table order. Numbers read as their text,
// other stored values as their bytes.
void ForEachEntry(PhoneBook& book,
                  const std::function<void(std::int64_t id, const EntryView& entry)>& visit);

}  // namespace qalvenor::tools
