/*
 * Runs the create and sample commands through RunTool and judges them by what is left on disk, not
 * only by exit status and messages. A new file is read back both straight from the database and
 * through the store classes, so one that SQLite accepts but the program cannot open would fail.
 * The refusal tests compare the folder before and after, and one test calls the tools library
 * directly to make the filling step throw midway.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "store/connection.h"
#include "store/recordset.h"
#include "store/sqlite/schema.h"
#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/phone_book_file.h"
#include "tools/sample_entries.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

// Opens the file as the program does and counts its entries.
std::size_t EntriesTheProgramSees(const fs::path& file) {
  // The connection is declared before the cursor that uses it, so it is destroyed after it.
  store::Connection connection;
  connection.SetProvider("microsoft.jet.oledb.4.0;");
  connection.Open(file.string());
  store::Recordset cursor;
  cursor.Open("PHON", connection);
  return cursor.RecordCount();
}

// Wraps an expected text in an optional that holds a value: it never equals an empty optional, so
// a null cell cannot pass for an empty text.
std::optional<std::string> Text(std::string_view text) {
  return std::string(text);
}

TEST(CreateCommand, MakesAnEmptyPhoneBookThatTheProgramOpens) {
  TempDir dir;
  const ToolResult result = RunTool({"create", (dir / "db1.mdb").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(ReadPhoneBook(dir / "db1.mdb").empty());
  EXPECT_EQ(EntriesTheProgramSees(dir / "db1.mdb"), 0u);

  // SQLite keeps one row here for each table, index, view and trigger, so a single row means the
  // table came with nothing beside it.
  const auto schema = QueryRows(dir / "db1.mdb", "SELECT sql FROM sqlite_schema");
  ASSERT_EQ(schema.size(), 1u);
  EXPECT_EQ(schema[0][0], Text(sqlite::kPhoneBookSchema));
  // Write-ahead logging is recorded in the file and would be reported here as "wal" even on a new
  // connection.
  EXPECT_EQ(QueryRows(dir / "db1.mdb", "PRAGMA journal_mode")[0][0], Text("delete"));
  EXPECT_FALSE(fs::exists(dir / "db1.mdb-journal"));
}

TEST(CreateCommand, MakesAPathThatLooksLikeAUriAsAPlainFile) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // Only a relative path can begin with "file:", so the tool has to run from inside the folder.
  // Read as a URI, mode=memory would give a database in memory and leave no file. The old folder
  // is restored before the assertions, since a failing ASSERT leaves the test at once.
  fs::current_path(dir.path());
  const ToolResult result = RunTool({"create", "file:book.mdb?mode=memory"});
  fs::current_path(previous);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "file:book.mdb?mode=memory"));
  EXPECT_EQ(EntriesTheProgramSees(dir / "file:book.mdb?mode=memory"), 0u);
}

// Whatever lies at the path stays as it was: a phone book, a folder, a link to nowhere.
TEST(CreateAndSample, NeverOverwriteAnything) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"create"}, {"sample"}, {"sample", "--count", "5"}}) {
    TempDir dir;
    CreatePhoneBook(dir / "book.mdb", {{"Old", "1", "Street"}});
    const std::string before = FileBytes(dir / "book.mdb");
    fs::create_directory(dir / "folder");
    // A check that follows links finds nothing at a dangling one, and opening it for writing could
    // create its target; the last expectation of the loop catches that.
    fs::create_symlink(dir / "missing-target", dir / "link");

    for (const char* name : {"book.mdb", "folder", "link"}) {
      std::vector<std::string> args = command;
      // The path goes last, after any options, as in "sample --count 5 book.mdb".
      args.push_back((dir / name).string());
      const ToolResult result = RunTool(args);
      EXPECT_EQ(result.status, 1) << command[0] << " " << name;
      EXPECT_NE(result.err.find("already exists"), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(FileBytes(dir / "book.mdb"), before);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_FALSE(fs::exists(dir / "missing-target"));
  }
}

// The callback throws after one entry has been inserted, so there is real work to undo. The
// exception must still reach the caller, and the empty folder rules out a leftover journal or
// temporary as well as the book itself.
TEST(CreatePhoneBook, RemovesTheHalfMadeFileWhenFillingFails) {
  TempDir dir;
  const std::string path = (dir / "book.mdb").string();
  EXPECT_THROW(static_cast<void>(tools::CreatePhoneBook(path,
                                                        [](tools::PhoneBook& book) {
                                                          tools::EntryInserter inserter(book);
                                                          inserter.Insert({"a", "1", "x"});
                                                          throw std::runtime_error("failed");
                                                        })),
               std::runtime_error);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A missing parent folder is an error and is not created on the way.
  const ToolResult result = RunTool({"create", (dir / "no-such-folder" / "book.mdb").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SampleCommand, WritesTheHandWrittenEntriesInOrder) {
  TempDir dir;
  const ToolResult result = RunTool({"sample", (dir / "db1.mdb").string()});
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<Entry> entries = ReadPhoneBook(dir / "db1.mdb");
  // An ASSERT, because the loop below uses one index for both lists; comparing by position is also
  // what proves the order.
  ASSERT_EQ(entries.size(), tools::SampleEntries().size());
  EXPECT_GE(entries.size(), 24u);
  EXPECT_EQ(EntriesTheProgramSees(dir / "db1.mdb"), entries.size());
  // The comparisons in the loop would still pass if an unusual entry were dropped from the
  // samples, so these counts keep the null address, the double space and the Arabic-Indic digits
  // present.
  int nullAddresses = 0, doubleSpaces = 0, arabicIndicPhones = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryView& expected = tools::SampleEntries()[i];
    const Entry& entry = entries[i];
    EXPECT_EQ(entry.name, expected.name);
    EXPECT_EQ(entry.phone, expected.phone);
    EXPECT_EQ(entry.address, expected.address);
    // Stops the test before the dereferences below if a name or phone is null.
    ASSERT_TRUE(entry.name && entry.phone);
    EXPECT_TRUE(IsUtf8(*entry.name) && IsUtf8(*entry.phone));
    // Letters of the Arabic block, from U+0600, start with byte 0xD8 or above in UTF-8. Without
    // the cast, a signed char would hold 0xD8 as -40 and fail the comparison.
    EXPECT_GE(static_cast<unsigned char>(entry.name->front()), 0xD8) << "an Arabic name";
    if (!entry.address) ++nullAddresses;
    if (entry.name->find("  ") != std::string::npos) ++doubleSpaces;
    // These two bytes are U+0660, the Arabic-Indic zero, so a phone in such digits counts only if
    // it contains a zero.
    if (entry.phone->find("\xD9\xA0") != std::string::npos) ++arabicIndicPhones;
  }
  EXPECT_EQ(nullAddresses, 1);
  EXPECT_EQ(doubleSpaces, 1);
  EXPECT_GE(arabicIndicPhones, 1);
}

}  // namespace
}  // namespace qalvenor::testing
