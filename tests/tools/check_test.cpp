/*
 * Runs the check command on phone books that are sound, sound but odd, and unusable, and compares
 * its report and exit status. A test builds its files in a TempDir, calls RunTool and searches the
 * output for the expected words. Status 0 covers files the program can open, even with notes;
 * status 1 covers the rest. Where a file's bytes are read before and after, they must match, since
 * checking may not write.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

const std::optional<std::string> kNull;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Check, ReportsASoundPhoneBookWithItsCountsAndChangesNothing) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb",
                  {{"a", "1", kNull}, {kNull, "2", kNull}, {"c", kNull, "x"}, {"", "", ""}});
  const std::string before = FileBytes(dir / "db1.mdb");
  const ToolResult result = RunTool({"check", (dir / "db1.mdb").string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "integrity:   ok")) << result.out;
  EXPECT_TRUE(Contains(result.out, "journal:     delete")) << result.out;
  EXPECT_TRUE(Contains(result.out, "entries:     4")) << result.out;
  // Counted from the four entries above: Name is null in the second, phon in the third, ADDERSS in
  // the first two. The fourth has empty texts, which are not null.
  EXPECT_TRUE(Contains(result.out, "null fields: 1 in \"Name\", 1 in \"phon\", 2 in \"ADDERSS\""))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "The program can open it.")) << result.out;
  EXPECT_FALSE(Contains(result.out, "note:")) << result.out;
  EXPECT_EQ(FileBytes(dir / "db1.mdb"), before);
}

TEST(Check, NotesWhatTheProgramToleratesButWarnsAbout) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", {{"a", "1", "2"}},
                  "CREATE TABLE PHON (Name TEXT, phon TEXT, ADDERSS TEXT)");
  // WAL mode is recorded in the file itself, so it outlasts ExecSql's connection and check finds
  // it.
  ExecSql(dir / "db1.mdb", "PRAGMA journal_mode = WAL");
  const ToolResult result = RunTool({"check", (dir / "db1.mdb").string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "no INTEGER PRIMARY KEY")) << result.out;
  EXPECT_TRUE(Contains(result.out, "journal:     wal (note: WAL is unsafe")) << result.out;
}

// Exit status 1, and a reason, for every file the program cannot open or that is damaged.
TEST(Check, FailsForFilesThatAreNotSoundPhoneBooks) {
  TempDir dir;
  CreatePhoneBook(dir / "other.mdb", {}, "CREATE TABLE CONTACTS (Name TEXT)");
  CreatePhoneBook(dir / "nofield.mdb", {}, "CREATE TABLE PHON (Name TEXT, phon TEXT)");
  // The length 20 is given because the text starts with a zero byte, where a plain literal would
  // end; 20 + 4076 makes 4096 bytes.
  WriteFile(dir / "access.mdb",
            std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4076, '\0'));
  WriteFile(dir / "empty.mdb", "");
  WriteFile(dir / "text.mdb", "just some text, long enough to be more than a header of a file");

  // A phone book whose table pages are overwritten in the middle.
  const ToolResult made = RunTool({"sample", "--count", "3000", (dir / "damaged.mdb").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string bytes = FileBytes(dir / "damaged.mdb");
  // Keeps the overwritten range, bytes 81920 to 98303, inside the file. Length and header stay as
  // they were, so check still recognises an SQLite file and gets as far as its integrity report.
  ASSERT_GT(bytes.size(), 40u * 4096);
  for (std::size_t i = 20 * 4096; i < 24 * 4096; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  WriteFile(dir / "damaged.mdb", bytes);

  const std::pair<const char*, const char*> cases[] = {
      {"other.mdb", "has no table \"PHON\""},
      {"nofield.mdb", "has no field \"ADDERSS\""},
      {"access.mdb", "bring its entries in with 'qalvenor-db import'"},
      {"empty.mdb", "is empty (0 bytes)"},
      {"text.mdb", "it is not an SQLite database"},
      {"missing.mdb", "does not exist"},
      {"damaged.mdb", "integrity:   DAMAGED"},
  };
  for (const auto& [name, says] : cases) {
    const std::string before = fs::exists(dir / name) ? FileBytes(dir / name) : "";
    const ToolResult result = RunTool({"check", (dir / name).string()});
    EXPECT_EQ(result.status, 1) << name;
    // Both streams are searched, so a case need not say whether its words come in the report or as
    // an error.
    EXPECT_TRUE(Contains(result.out + result.err, says))
        << name << ": " << result.out << result.err;
    if (fs::exists(dir / name)) {
      EXPECT_EQ(FileBytes(dir / name), before) << name;
    }
  }
  // Opening a missing database can create it; check must not.
  EXPECT_FALSE(fs::exists(dir / "missing.mdb"));
}

}  // namespace
}  // namespace qalvenor::testing
