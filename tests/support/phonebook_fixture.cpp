/*
 * Makes, changes and reads phone book files directly through SQLite, so a test can set up and
 * judge a file without the code under test. The database functions share no state: a call opens
 * its own connection, and a failed open or Run throws std::runtime_error. Reading goes through
 * ColumnField, which yields views into the current row; VisitPhoneBook hands these on, while
 * ReadPhoneBook and QueryRows copy them before the next step. The rest gives tests a scratch
 * directory, raw file bytes and the decision between skipping and failing.
 */
#include "tests/support/phonebook_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "util/text.h"

namespace qalvenor::testing {
namespace {

sqlite3* OpenFile(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  // SQLite usually gives a handle even when the open fails, so the message is copied from it and
  // the handle still closed. It is null only when memory ran out, and closing null does nothing.
  if (sqlite3_open_v2(Utf8FromPath(file).c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("test fixture: cannot open " + Utf8FromPath(file) + ": " + why);
  }
  return db;
}

void Run(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("test fixture: " + sql + ": " + why);
  }
}

void BindField(sqlite3_stmt* stmt, int index, const std::optional<std::string>& value) {
  if (value) {
    // An empty string still has a non-null data pointer, so it is stored as empty text and stays
    // distinct from null.
    sqlite3_bind_text(stmt, index, value->data(), static_cast<int>(value->size()),
                      SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

Value ColumnField(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  // The value is fetched before its size: sqlite3_column_text may convert a number, and
  // sqlite3_column_bytes then counts the converted form, so the integer 25 gives "25" and 2. An
  // empty blob has a null pointer and becomes an empty view, not a null field.
  const void* data = sqlite3_column_type(stmt, column) == SQLITE_BLOB
                         ? sqlite3_column_blob(stmt, column)
                         : static_cast<const void*>(sqlite3_column_text(stmt, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

std::optional<std::string> Owned(const Value& value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("qalvenor-test-" + std::to_string(random()));
    // create_directory gives false for a directory that is already there; another number is then
    // drawn, so two runs do not share one.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing when something cannot be removed.
  std::filesystem::remove_all(path_, ignored);
}

void CreatePhoneBook(const std::filesystem::path& file, const std::vector<Entry>& entries,
                     const char* schema) {
  sqlite3* db = OpenFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A fixture needs no durability against a power cut: without syncs the file's bytes are the
  // same, and every reader on this machine sees them.
  Run(db, "PRAGMA synchronous = OFF");
  Run(db, schema);
  Run(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  // With no entries the schema may lack PHON or one of these columns: the statement then stays
  // null, the loop does not run, and finalizing null does nothing.
  sqlite3_prepare_v2(db, "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(?, ?, ?)", -1, &insert,
                     nullptr);
  for (const Entry& e : entries) {
    BindField(insert, 1, e.name);
    BindField(insert, 2, e.phone);
    BindField(insert, 3, e.address);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Run(db, "COMMIT");
  sqlite3_close(db);
}

void ExecSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = OpenFile(file, SQLITE_OPEN_READWRITE);
  try {
    Run(db, sql);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

std::vector<Entry> ReadPhoneBook(const std::filesystem::path& file) {
  std::vector<Entry> entries;
  VisitPhoneBook(file, [&](const EntryView& entry) { entries.push_back(entry.Owned()); });
  return entries;
}

void VisitPhoneBook(const std::filesystem::path& file,
                    const std::function<void(const EntryView&)>& visit) {
  sqlite3* db = OpenFile(file, SQLITE_OPEN_READONLY);
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT Name, phon, ADDERSS FROM PHON ORDER BY rowid", -1, &select,
                         nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("test fixture: cannot read " + Utf8FromPath(file) + ": " + why);
  }
  try {
    while (sqlite3_step(select) == SQLITE_ROW) {
      visit({ColumnField(select, 0), ColumnField(select, 1), ColumnField(select, 2)});
    }
  } catch (...) {
    // SQLite refuses to close a connection that still has a statement, so the statement goes
    // first, also when `visit` throws.
    sqlite3_finalize(select);
    sqlite3_close(db);
    throw;
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

std::vector<Row> QueryRows(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = OpenFile(file, SQLITE_OPEN_READONLY);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("test fixture: " + sql + ": " + why);
  }
  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(query); ++c) {
      row.push_back(Owned(ColumnField(query, c)));
    }
    rows.push_back(std::move(row));
  }
  // Copied before the close, which ends the message's life; rc then tells a finished query from
  // one that broke off.
  const std::string why = sqlite3_errmsg(db);
  sqlite3_finalize(query);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error("test fixture: " + sql + ": " + why);
  return rows;
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteInPlace(const std::filesystem::path& file, const std::string& bytes) {
  // in | out opens an existing file without truncating it and fails for a missing one, which the
  // else branch creates. Old bytes past the new ones stay: "abc" over "12345" leaves "abc45".
  std::fstream existing(file, std::ios::in | std::ios::out | std::ios::binary);
  if (existing) {
    existing << bytes;
  } else {
    std::ofstream(file, std::ios::binary) << bytes;
  }
}

bool RunningInCi() {
  const char* ci = std::getenv("CI");
  // A CI variable that is set but empty counts as not being in CI.
  return ci != nullptr && *ci != '\0';
}

std::optional<std::string> Missing(const std::filesystem::path& needed, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::exists(needed, ec)) return std::nullopt;
  return what + " not at " + Utf8FromPath(needed) +
         " (the shared folder beside the checkout; CI must have it)";
}

}  // namespace qalvenor::testing
