/*
 * Runs the import tool on Access-format fixtures and on unusable files, then reads the phone book
 * it made. A run goes from options naming the table and columns, through RunImport, to a
 * ToolResult whose status is checked before the target is read with ReadPhoneBook. Runs meant to
 * fail must give status 1, and mostly also name the cause and leave no target file. Each test
 * first skips, or fails in CI, when the fixture folder is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QALVENOR_ACCESS_FIXTURES;
// A null field, which compares unequal to empty text.
const std::optional<std::string> kNull;

// The skip returns from the function it stands in, so this belongs in the test body itself, not in
// a helper. The phrase ends in "are" because Missing goes on with " not at" and the path.
#define SKIP_WITHOUT_FIXTURES() QALVENOR_GTEST_NEED(kFixtures, "the Access-format fixtures are")

// A copy of the Jet 3 fixture whose two texts of Table1's second row are replaced, byte for byte,
// by Arabic in Windows code page 1256: "علي حسن" for "abcdefg", "الرياض 12" for "hijklmnop".
fs::path ArabicJet3File(const TempDir& dir) {
  std::string bytes = FileBytes(kFixtures / "testV1997.mdb");
  // The text must occur exactly once, and its substitute has the same length (7 bytes for 7, 9 for
  // 9), so nothing after it in the file moves. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos);
    bytes.replace(at, from.size(), to);
  };
  replace("abcdefg", "\xDA\xE1\xED\x20\xCD\xD3\xE4");
  replace("hijklmnop", "\xC7\xE1\xD1\xED\xC7\xD6\x20\x31\x32");
  WriteFile(dir / "arabic97.mdb", bytes);
  return dir / "arabic97.mdb";
}

// The fixture spells these names "Table1" and "A"; writing "table1" and "a" shows that the import
// finds them whatever their case.
const std::vector<std::string> kTable1 = {"--table",        "table1", "--name-column",    "a",
                                          "--phone-column", "B",      "--address-column", "E"};

TEST(AccessImport, ReadsJet3TextAsWindowsArabicUnlessAnotherCodePageIsNamed) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  ToolResult result = RunImport(kFixtures / "testV1997.mdb", dir / "plain.mdb", kTable1);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadPhoneBook(dir / "plain.mdb"),
            (std::vector<Entry>{{"a", "b", "0"}, {"abcdefg", "hijklmnop", "333333333"}}));

  const fs::path arabic = ArabicJet3File(dir);
  result = RunImport(arabic, dir / "arabic.mdb", kTable1);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadPhoneBook(dir / "arabic.mdb")[1], (Entry{"علي حسن", "الرياض 12", "333333333"}));

  // The same bytes read as Western European: DA E1 ED 20 CD D3 E4 gives "Úáí ÍÓä", so the option
  // decides how the text is read. The three spellings must mean one code page.
  for (const char* westernEuropean : {"1252", "CP1252", "windows-1252"}) {
    std::vector<std::string> options = kTable1;
    options.insert(options.end(), {"--code-page", westernEuropean});
    const fs::path target = dir / (std::string("western-") + westernEuropean + ".mdb");
    result = RunImport(arabic, target, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadPhoneBook(target)[1].name, "Úáí ÍÓä") << westernEuropean;
  }

  std::vector<std::string> unknown = kTable1;
  unknown.insert(unknown.end(), {"--code-page", "no-such-code-page"});
  result = RunImport(arabic, dir / "unknown.mdb", unknown);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the code page 'no-such-code-page' is not known"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "unknown.mdb"));
}

TEST(AccessImport, ReadsJet4TextAsUnicode) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  // The empty --address-column leaves the address null, as entries[0] shows. Code page 1256 is
  // given on purpose: for this file it is only remarked on, and the import still succeeds.
  const ToolResult result =
      RunImport(kFixtures / "testUnicodeCompV2003.mdb", dir / "db1.mdb",
                {"--table", "Table", "--name-column", "Unicode", "--phone-column", "ID",
                 "--address-column", "", "--code-page", "1256"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Jet 4"), std::string::npos) << "says the code page does not apply";
  const std::vector<Entry> entries = ReadPhoneBook(dir / "db1.mdb");
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], (Entry{"only ascii chars", "1", kNull}));
  EXPECT_EQ(entries[1].name, "ääkkösiä");
  EXPECT_EQ(entries[2].name, "Мир");
  // Greek with the kappa symbol (U+03F0) and polytonic vowels, as the fixture spells it.
  EXPECT_EQ(entries[3].name,
            "\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' \xE1\xBC\x90\xCE\xB3\xE1"
            "\xBD\xBC \xCE\x9A\xE1\xBD\xBB\xCF\xB0\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1");
  EXPECT_EQ(entries[4].name, "漢字仮名交じり文");
  // Every character from U+0001 to U+00FF, control characters included.
  std::string latin1;
  // Builds the expected UTF-8 by hand: one byte below 0x80, two from there on. For example 0xE9
  // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  for (unsigned c = 1; c < 0x100; ++c) {
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else {
      latin1 += static_cast<char>(0xC0 | (c >> 6));
      latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_EQ(entries[7], (Entry{latin1, "8", kNull}));
}

TEST(AccessImport, KeepsNullsNullAndMemosWhole) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  const ToolResult result =
      RunImport(kFixtures / "test2V2000.mdb", dir / "db1.mdb",
                {"--table", "MSP_PROJECTS", "--name-column", "PROJ_NAME", "--phone-column",
                 "PROJ_PROP_CATEGORY", "--address-column", "PROJ_PROP_AUTHOR"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<Entry> entries = ReadPhoneBook(dir / "db1.mdb");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Project1");
  EXPECT_EQ(entries[0].phone, kNull);
  // Stops here if the address is null, since the next lines dereference it. Length and start
  // together show that the long text arrived uncut.
  ASSERT_TRUE(entries[0].address);
  EXPECT_EQ(entries[0].address->size(), 348u);
  EXPECT_TRUE(entries[0].address->starts_with("Jon Iles this is a a vawesrasoih"));
}

TEST(AccessImport, NamesTheMissingTableOrColumn) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  // Each case gets one step further than the last: with no options the default table PHON is
  // missing, with the table named the default column Name is, and with name and phone columns
  // given ADDERSS is.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "has no table \"PHON\" (its tables: \"Table1\", \"Table2\", \"Table3\", \"Table4\")"},
      {{"--table", "Table1"}, "has no column \"Name\" (its columns: \"A\", \"B\", \"C\""},
      {{"--table", "Table1", "--name-column", "A", "--phone-column", "B"},
       "has no column \"ADDERSS\""},
  };
  for (const auto& [options, says] : cases) {
    const ToolResult result = RunImport(kFixtures / "testV1997.mdb", dir / "db1.mdb", options);
    EXPECT_EQ(result.status, 1) << says;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "db1.mdb"));
  }
  const ToolResult binary =
      RunImport(kFixtures / "test2V2000.mdb", dir / "db1.mdb",
                {"--table", "MSP_PROJECTS", "--name-column", "PROJ_NAME", "--phone-column",
                 "RESERVED_BINARY_DATA", "--address-column", ""});
  EXPECT_EQ(binary.status, 1);
  EXPECT_NE(binary.err.find("\"RESERVED_BINARY_DATA\" of"), std::string::npos) << binary.err;
  EXPECT_NE(binary.err.find("holds binary data"), std::string::npos) << binary.err;
}

TEST(AccessImport, NeverWritesTheSource) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  for (const char* name : {"testV1997.mdb", "fixedTextTestV2003.mdb"}) {
    fs::copy_file(kFixtures / name, dir / name);
    // The copy is made writable so that a read-only fixture does not itself prevent the write this
    // test looks for.
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  const auto before97 = FileBytes(dir / "testV1997.mdb");
  // The time also catches a rewrite that puts back the same bytes.
  const auto time97 = fs::last_write_time(dir / "testV1997.mdb");
  const auto before03 = FileBytes(dir / "fixedTextTestV2003.mdb");
  EXPECT_EQ(RunImport(dir / "testV1997.mdb", dir / "a.mdb", kTable1).status, 0);
  // Without options this run fails for want of PHON; a failed import must leave the source alone
  // too.
  EXPECT_EQ(RunImport(dir / "testV1997.mdb", dir / "b.mdb", {}).status, 1);
  const ToolResult users = RunImport(dir / "fixedTextTestV2003.mdb", dir / "c.mdb",
                                     {"--table", "users", "--name-column", "c_user_name",
                                      "--phone-column", "c_user_login", "--address-column", ""});
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_EQ(ReadPhoneBook(dir / "c.mdb"), (std::vector<Entry>{{"Core User", "CORE USER", kNull},
                                                              {"Admin User", "admin", kNull}}));
  EXPECT_EQ(FileBytes(dir / "testV1997.mdb"), before97);
  EXPECT_EQ(fs::last_write_time(dir / "testV1997.mdb"), time97);
  EXPECT_EQ(FileBytes(dir / "fixedTextTestV2003.mdb"), before03);
}

TEST(AccessImport, RefusesFilesThatAreNotWholeAccessFiles) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  const std::string jet3 = FileBytes(kFixtures / "testV1997.mdb");
  // The first 10000 bytes keep the start by which the format is known, so the refusal is about the
  // cut and not the format. The options in kTable1 fit the whole file and cannot be the cause.
  WriteFile(dir / "cut.mdb", jet3.substr(0, 10000));
  WriteFile(dir / "text.mdb", "Name,phon,ADDERSS\n");
  WriteFile(dir / "empty.mdb", "");
  CreatePhoneBook(dir / "phonebook.mdb", {{"a", "b", "c"}});
  const std::pair<const char*, const char*> cases[] = {
      {"cut.mdb", "is an Access-format file that is cut short (10000 bytes"},
      {"text.mdb", "is not an Access-format file"},
      {"empty.mdb", "is not an Access-format file"},
      {"phonebook.mdb", "is an SQLite database, not an Access file"},
      {"missing.mdb", "does not exist"},
  };
  for (const auto& [name, says] : cases) {
    const ToolResult result = RunImport(dir / name, dir / "db1.mdb", kTable1);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "db1.mdb"));
  }
}

}  // namespace
}  // namespace qalvenor::testing
