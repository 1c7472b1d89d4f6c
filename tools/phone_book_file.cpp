#include "tools/phone_book_file.h"

#include <cstdio>
#include <utility>

#include "store/sqlite/database.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

const std::string kFieldListSql = sqlite::FieldListSql();

}  // namespace

PhoneBook PhoneBook::Open(const std::string& path, Mode mode) {
  switch (KindOfFile(path)) {
    case FileKind::Missing:
      throw ToolError(Quoted(path) + " does not exist");
    case FileKind::NotARegularFile:
      throw ToolError(Quoted(path) + " is not a regular file");
    case FileKind::Unreadable:
      throw ToolError(Quoted(path) + " cannot be read (no permission, or the disk failed)");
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
  // Written as the program writes: through a rollback journal, never write-ahead logging.
  if (mode == Mode::ReadWrite &&
      !book.Guard("opening", [&] { return sqlite::UseRollbackJournal(*book.db_); })) {
    throw ToolError(Quoted(path) +
                    " uses write-ahead logging and cannot be switched to a rollback journal");
  }
  return book;
}

PhoneBook PhoneBook::Connect(const std::string& path, Mode mode) {
  sqlite::OpenOptions options;
  options.mode = mode == Mode::ReadOnly ? sqlite::OpenMode::ReadOnly : sqlite::OpenMode::ReadWrite;
  try {
    return PhoneBook(path, std::make_unique<sqlite::Database>(path, options));
  } catch (const sqlite::Error& error) {
    throw ToolError("opening " + Quoted(path) + " failed: " + error.what());
  }
}

PhoneBook::PhoneBook(std::string path, std::unique_ptr<sqlite::Database> db)
    : path_(std::move(path)), db_(std::move(db)) {}
PhoneBook::PhoneBook(PhoneBook&& other) noexcept = default;
PhoneBook::~PhoneBook() = default;

bool PhoneBook::IsEngineFailure(const std::exception& failure) noexcept {
  return dynamic_cast<const sqlite::Error*>(&failure) != nullptr;
}

void PhoneBook::Exec(const std::string& sql, std::string_view what) {
  Guard(what, [&] { db_->Exec(sql); });
}

void PhoneBook::Fail(std::string_view what, std::string_view why) const {
  throw ToolError(std::string(what) + " " + Quoted(path_) + " failed: " + std::string(why));
}

void PhoneBook::RequirePhoneTable() {
  // Reading the schema reads the file's first page: a damaged file fails here.
  const sqlite::TableFinding finding =
      Guard("reading", [&] { return sqlite::FindPhoneTable(*db_, sqlite::kPhoneTable); });
  if (!finding.table) {
    throw ToolError(Quoted(path_) +
                    " is not a phone book: the SQLite database has no table \"PHON\"");
  }
  if (finding.missing_field) {
    throw ToolError(Quoted(path_) + " is not a phone book: its table \"PHON\" has no field \"" +
                    std::string(NameOf(*finding.missing_field)) + "\"");
  }
}

void CreatePhoneBook(const std::string& path, const std::function<void(PhoneBook&)>& fill) {
  std::fclose(CreateFileExclusively(path));
  try {
    PhoneBook book = PhoneBook::Connect(path, PhoneBook::Mode::ReadWrite);
    WriteToPhoneBook(book, [&] {
      book.Exec(std::string(sqlite::kPhoneBookSchema), "creating the table in");
      fill(book);
    });
  } catch (...) {
    RemoveFile(path);
    throw;
  }
}

void WriteToPhoneBook(PhoneBook& book, const std::function<void()>& fill) {
  // IMMEDIATE takes the write lock at once, so a busy file fails before any work is done.
  std::optional<sqlite::WriteTransaction> transaction;
  book.Guard("writing to", [&] { transaction.emplace(book.database()); });
  fill();
  book.Guard("writing to", [&] { transaction->Commit(); });
}

EntryInserter::EntryInserter(PhoneBook& book) : book_(book) {
  insert_ = book.Guard("writing to", [&] {
    return std::make_unique<sqlite::Statement>(
        book.database(), "INSERT INTO \"PHON\" (" + kFieldListSql + ") VALUES (?1, ?2, ?3)");
  });
}

EntryInserter::~EntryInserter() = default;

void EntryInserter::Insert(const EntryView& entry) {
  book_.Guard("writing an entry to", [&] {
    for (const FieldId field : kFieldIds) {
      insert_->BindText(static_cast<int>(IndexOf(field)) + 1, entry[field]);
    }
    insert_->Step();
    insert_->Reset();
  });
  ++count_;
}

void ForEachEntry(PhoneBook& book,
                  const std::function<void(std::int64_t id, const EntryView& entry)>& visit) {
  sqlite::Statement select = book.Guard("reading", [&] {
    return sqlite::Statement(book.database(),
                             "SELECT rowid, " + kFieldListSql + " FROM \"PHON\" ORDER BY rowid");
  });
  while (book.Guard("reading", [&] { return select.Step(); })) {
    const EntryView entry = book.Guard("reading", [&] {
      return EntryView{select.ColumnValue(1), select.ColumnValue(2), select.ColumnValue(3)};
    });
    visit(select.ColumnInt(0), entry);
  }
}

std::vector<std::vector<std::string>> QueryTexts(PhoneBook& book, const std::string& sql,
                                                 std::string_view what) {
  return book.Guard(what, [&] {
    sqlite::Statement query(book.database(), sql);
    std::vector<std::vector<std::string>> rows;
    while (query.Step()) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < query.ColumnCount(); ++c) {
        row.emplace_back(query.ColumnValue(c).value_or(""));
      }
    }
    return rows;
  });
}

}  // namespace qalvenor::tools
