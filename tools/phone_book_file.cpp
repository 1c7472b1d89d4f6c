#include "tools/phone_book_file.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 5000;

// The engine takes a name that begins with "file:" as a URI with options of its own; a path
// given here is only ever a path.
std::string SqlitePath(const std::string& path) {
  return EqualsIgnoringCase(std::string_view(path).substr(0, 5), "file:") ? "./" + path : path;
}

class Statement {
 public:
  Statement(PhoneBook& book, std::string_view sql, std::string_view what)
      : book_(book), what_(what) {
    if (sqlite3_prepare_v2(book.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                           nullptr) != SQLITE_OK) {
      book.Fail(what);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const noexcept { return stmt_; }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) book_.Fail(what_);
    return false;
  }

 private:
  PhoneBook& book_;
  std::string what_;
  sqlite3_stmt* stmt_ = nullptr;
};

FieldView ColumnField(sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::nullopt;
  const void* data = type == SQLITE_BLOB
                         ? sqlite3_column_blob(stmt, column)
                         : static_cast<const void*>(sqlite3_column_text(stmt, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  return data == nullptr ? std::string_view()
                         : std::string_view(static_cast<const char*>(data), size);
}

void BindField(PhoneBook& book, sqlite3_stmt* stmt, int index, const FieldView& value) {
  const int rc = value ? sqlite3_bind_text64(stmt, index, value->data(), value->size(),
                                             SQLITE_STATIC, SQLITE_UTF8)
                       : sqlite3_bind_null(stmt, index);
  if (rc != SQLITE_OK) book.Fail("writing an entry to");
}

}  // namespace

FileKind KindOfFile(const std::string& path) {
  std::error_code ec;
  const fs::path file = PathFromUtf8(path);
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return FileKind::Missing;
  if (status.type() != fs::file_type::regular) return FileKind::NotARegularFile;
  if (fs::file_size(file, ec) == 0 && !ec) return FileKind::Empty;

  std::array<char, 32> head{};
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), head.size());
  const std::string_view start(head.data(), static_cast<std::size_t>(in.gcount()));
  if (start.starts_with(std::string_view("SQLite format 3\0", 16))) return FileKind::Sqlite;
  if (start.size() >= 19 &&
      (start.substr(4, 15) == "Standard Jet DB" || start.substr(4, 15) == "Standard ACE DB")) {
    return FileKind::Access;
  }
  return FileKind::Other;
}

PhoneBook PhoneBook::Open(const std::string& path, Mode mode) {
  switch (KindOfFile(path)) {
    case FileKind::Missing:
      throw ToolError(Quoted(path) + " does not exist");
    case FileKind::NotARegularFile:
      throw ToolError(Quoted(path) + " is not a regular file");
    case FileKind::Empty:
      throw ToolError(Quoted(path) +
                      " is empty (0 bytes), not a phone book; remove it and make a new one with "
                      "'qalvenor-db create'");
    case FileKind::Access:
      throw ToolError(Quoted(path) +
                      " is an Access-format file, not a phone book of this program; bring its "
                      "entries in with 'qalvenor-db import'");
    case FileKind::Other:
      throw ToolError(Quoted(path) + " is not a phone book: it is not an SQLite database");
    case FileKind::Sqlite:
      break;
  }
  PhoneBook book = Connect(path, mode);
  book.RequirePhoneTable();
  return book;
}

PhoneBook PhoneBook::Connect(const std::string& path, Mode mode) {
  sqlite3* db = nullptr;
  const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(SqlitePath(path).c_str(), &db, flags, nullptr);
  PhoneBook book(path, db);
  if (rc != SQLITE_OK) book.Fail("opening");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (mode == Mode::ReadWrite) book.Exec("PRAGMA synchronous = FULL", "opening");
  return book;
}

PhoneBook::PhoneBook(PhoneBook&& other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr)) {}

PhoneBook::~PhoneBook() {
  sqlite3_close(db_);
}

void PhoneBook::Exec(const char* sql, std::string_view what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
}

void PhoneBook::Fail(std::string_view what) const {
  const char* why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  throw ToolError(std::string(what) + " " + Quoted(path_) + " failed: " + why);
}

void PhoneBook::RequirePhoneTable() {
  {
    // Reading the schema reads the file's first page: a damaged file fails here.
    Statement table(*this,
                    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'PHON' "
                    "COLLATE NOCASE",
                    "reading");
    if (!table.Step()) {
      throw ToolError(Quoted(path_) +
                      " is not a phone book: the SQLite database has no table \"PHON\"");
    }
  }
  Statement columns(*this, "SELECT name FROM pragma_table_info('PHON')", "reading");
  std::array<bool, 3> present{};
  constexpr std::array<std::string_view, 3> kFields = {"Name", "phon", "ADDERSS"};
  while (columns.Step()) {
    const FieldView column = ColumnField(columns.get(), 0);
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (column && EqualsIgnoringCase(*column, kFields[f])) present[f] = true;
    }
  }
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (!present[f]) {
      throw ToolError(Quoted(path_) + " is not a phone book: its table \"PHON\" has no field \"" +
                      std::string(kFields[f]) + "\"");
    }
  }
}

void CreatePhoneBook(const std::string& path, const std::function<void(PhoneBook&)>& fill) {
  std::fclose(CreateFileExclusively(path));
  try {
    PhoneBook book = PhoneBook::Connect(path, PhoneBook::Mode::ReadWrite);
    WriteToPhoneBook(book, [&] {
      book.Exec(std::string(kPhoneBookSchema).c_str(), "creating the table in");
      fill(book);
    });
  } catch (...) {
    RemoveFile(path);
    throw;
  }
}

void WriteToPhoneBook(PhoneBook& book, const std::function<void()>& fill) {
  // IMMEDIATE takes the write lock at once, so a busy file fails before any work is done.
  book.Exec("BEGIN IMMEDIATE", "writing to");
  try {
    fill();
    book.Exec("COMMIT", "writing to");
  } catch (...) {
    sqlite3_exec(book.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

EntryInserter::EntryInserter(PhoneBook& book) : book_(book) {
  const std::string sql =
      "INSERT INTO \"PHON\" (" + std::string(PhoneBook::kFieldList) + ") VALUES (?1, ?2, ?3)";
  if (sqlite3_prepare_v2(book.handle(), sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
    book.Fail("writing to");
  }
}

EntryInserter::~EntryInserter() {
  sqlite3_finalize(insert_);
}

void EntryInserter::Insert(const EntryView& entry) {
  BindField(book_, insert_, 1, entry.name);
  BindField(book_, insert_, 2, entry.phone);
  BindField(book_, insert_, 3, entry.address);
  if (sqlite3_step(insert_) != SQLITE_DONE) book_.Fail("writing an entry to");
  sqlite3_reset(insert_);
  ++count_;
}

void ForEachEntry(PhoneBook& book,
                  const std::function<void(std::int64_t id, const EntryView& entry)>& visit) {
  Statement select(
      book, "SELECT rowid, " + std::string(PhoneBook::kFieldList) + " FROM \"PHON\" ORDER BY rowid",
      "reading");
  while (select.Step()) {
    visit(
        sqlite3_column_int64(select.get(), 0),
        {ColumnField(select.get(), 1), ColumnField(select.get(), 2), ColumnField(select.get(), 3)});
  }
}

}  // namespace qalvenor::tools
