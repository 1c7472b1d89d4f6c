/*
 * Exports phone books to CSV and vCard and checks the result in two ways: by importing the file
 * again and comparing the entries, and by comparing the written bytes. The round trips use entries
 * chosen to be mistaken for syntax and a large generated phone book. The last test covers exports
 * that must be refused, which may neither leave a file behind nor replace one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

// A field without a value. The round trips depend on its being told apart from an empty string in
// both formats.
const std::optional<std::string> kNull;

// Entries that are easy to get wrong in a text format.
std::vector<Entry> TrickyEntries() {
  // Arabic letters take two bytes each in UTF-8, so in a vCard this text needs folding, and a fold
  // made by counting bytes alone could split a letter.
  const std::string longArabic =
      "شارع الملك عبد العزيز، حي الروضة، عمارة ٣٤، الطابق الخامس، شقة ١٢، الرياض";
  // Each entry can be misread in some way. A backslash followed by n must not come back as a line
  // break, three nulls must differ from three empty strings, "BEGIN:VCARD" must stay a name, and a
  // phone such as "050 / 050 /  / 051" must keep its repeated number and its empty part. The two
  // equal entries must both survive. Tests below expect the count of 14, so it has to change with
  // this list.
  return {
      {"محمد عبد الله القحطاني", "0551234871", "الرياض، حي العليا"},
      {"خالد  عمر", " 05 ", "  "},
      {"", "", ""},
      {kNull, "0501", kNull},
      {kNull, kNull, kNull},
      {"a, b; c \\ d", "say \"hi\"", "1\\n2"},
      {"line 1\nline 2", "cr\rlf\r\n", "tab\there"},
      {"tel:+966", "tel:+966 55", "=D9=85="},
      {longArabic + longArabic, std::string(200, 'x'), longArabic},
      {"BEGIN:VCARD", "END:VCARD", "a / b / c"},
      {"repeated", "050 / 051", "twice"},
      {"repeated", "050 / 051", "twice"},
      {"not split", "050 / 050 /  / 051", ""},
      {"Ω≈ç√ 漢字 😀", "٠١٢٣٤٥٦٧٨٩",
       "\xEF\xBB\xBF"
       "after a byte-order mark"},
  };
}

// The format is taken from the target's extension; no option names it.
ToolResult Export(const fs::path& source, const fs::path& target) {
  return RunTool({"export", source.string(), target.string()});
}

// The extension in capitals shows that case does not matter in choosing the format.
TEST(Export, RoundTripsThroughCsvAndVCardExactly) {
  for (const char* extension : {".csv", ".vcf", ".VCARD"}) {
    TempDir dir;
    CreatePhoneBook(dir / "db1.mdb", TrickyEntries());
    const fs::path file = dir / (std::string("copy") + extension);
    const ToolResult exported = Export(dir / "db1.mdb", file);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("Exported 14 entries"), std::string::npos) << exported.out;
    EXPECT_TRUE(IsUtf8(FileBytes(file)));

    // Without --keep-spaces the import removes spaces at the ends of fields, and " 05 " would come
    // back as "05".
    const ToolResult imported =
        RunTool({"import", "--keep-spaces", file.string(), (dir / "back.mdb").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(ReadPhoneBook(dir / "back.mdb"), TrickyEntries()) << extension;
    EXPECT_EQ(imported.out.find("Not imported"), std::string::npos) << imported.out;

    // Once more into the same phone book: every entry is there already, and nothing is added.
    const ToolResult again =
        RunTool({"import", "--keep-spaces", file.string(), (dir / "back.mdb").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Added 0 entries"), std::string::npos) << again.out;
    // The entry that occurs twice is still there exactly twice: importing again neither adds a
    // third nor merges the two.
    EXPECT_EQ(ReadPhoneBook(dir / "back.mdb"), TrickyEntries()) << extension;
  }
}

// The sample phone book holds exact duplicates, as phone books typed by hand do.
TEST(Export, TheSamplePhoneBookComesBackWholeDuplicatesIncluded) {
  TempDir dir;
  ASSERT_EQ(RunTool({"sample", "--count", "2000", (dir / "db1.mdb").string()}).status, 0);
  // The entries are compared with what the sample phone book really holds, so this test needs no
  // list of its own.
  const std::vector<Entry> entries = ReadPhoneBook(dir / "db1.mdb");
#ifdef _WIN32
  // The Windows build reads no CSV files (no libcsv there).
  const auto files = {"copy.vcf"};
#else
  const auto files = {"copy.csv", "copy.vcf"};
#endif
  for (const char* file : files) {
    SCOPED_TRACE(file);
    ASSERT_EQ(Export(dir / "db1.mdb", dir / file).status, 0);
    // Gives "copy.csv.mdb" and "copy.vcf.mdb". In a shared target the second import would find all
    // entries there already and add none.
    const fs::path back = dir / (std::string(file) + ".mdb");
    const ToolResult imported = RunImport(dir / file, back);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("Added 2000 entries"), std::string::npos) << imported.out;
    EXPECT_EQ(ReadPhoneBook(back), entries);
  }
}

TEST(Export, WritesCsvWithAMarkAHeaderAndNullsLeftEmpty) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", {{"هدى", "1", "x"}, {kNull, "", "a\"b"}});
  ASSERT_EQ(Export(dir / "db1.mdb", dir / "out.csv").status, 0);
  // A null is written as nothing at all and an empty string as a pair of quotes, which is how the
  // import tells them apart. The second entry therefore becomes a bare comma, "" and "a""b", the
  // inner quote being doubled.
  EXPECT_EQ(
      FileBytes(dir / "out.csv"),
      "\xEF\xBB\xBF\"Name\",\"phon\",\"ADDERSS\"\r\n\"هدى\",\"1\",\"x\"\r\n,\"\",\"a\"\"b\"\r\n");
}

TEST(Export, WritesVCard3WithATelForEachNumberAndFoldedLinesOfAtMost75Bytes) {
  TempDir dir;
  const std::string name(60, 'n');
  const std::string address = "شارع الملك عبد العزيز، حي الروضة، الرياض";
  // "FN:", 60 letters and the two-byte Arabic semicolon make 65 bytes, so a line filled to 75 ends
  // 10 letters into the second run. The next line then starts with the fold's space and an n, as
  // checked below.
  CreatePhoneBook(dir / "db1.mdb", {{name + "؛" + name, kNull, address},
                                    {kNull, "1", kNull},
                                    {"هدى", "0551234871 / +966 11 465 0000 / tel:9", ""}});
  ASSERT_EQ(Export(dir / "db1.mdb", dir / "out.vcf").status, 0);
  const std::string vcf = FileBytes(dir / "out.vcf");

  std::istringstream lines(vcf);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    // getline takes off the line feed and leaves the carriage return. The test has to stop if that
    // is missing, as pop_back would otherwise remove a real character or fail on an empty line.
    ASSERT_TRUE(line.ends_with('\r')) << "CRLF";
    line.pop_back();
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_TRUE(IsUtf8(line)) << "never folded inside a UTF-8 sequence: " << line;
    got.push_back(line);
  }
  // The four lines indexed next must exist.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "BEGIN:VCARD");
  EXPECT_EQ(got[1], "VERSION:3.0");
  EXPECT_TRUE(got[2].starts_with("FN:nnn"));
  EXPECT_TRUE(got[3].starts_with(" n"));
  // vCard 3.0 requires FN and N, so a null name still gets both; the extra parameter keeps it
  // apart from an empty name. A null address gets no ADR line, whereas the empty one checked below
  // gets "ADR:;;;;;;".
  EXPECT_NE(
      vcf.find("FN;X-QALVENOR-NULL=TRUE:\r\nN:;;;;\r\nTEL;TYPE=VOICE,PREF:1\r\nEND:VCARD\r\n"),
      std::string::npos);
  // The search starts in the first card. The first TEL after that point must be the second card's,
  // so the first card, whose phone is null, has none.
  EXPECT_EQ(vcf.find("TEL", vcf.find("FN:")), vcf.find("TEL;TYPE=VOICE,PREF:1"))
      << "null phone: no TEL";
  EXPECT_NE(vcf.find("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:هدى\r\nN:هدى;;;;\r\n"
                     "TEL;TYPE=VOICE,PREF:0551234871\r\nTEL;TYPE=VOICE:+966 11 465 0000\r\n"
                     "TEL;TYPE=VOICE;VALUE=text:tel:9\r\nADR:;;;;;;\r\nEND:VCARD\r\n"),
            std::string::npos)
      << vcf;
}

TEST(Export, RefusesWhatItCannotWriteAndLeavesNoFile) {
  TempDir dir;
  // 0xE3 opens a sequence of three bytes and must be followed by a byte from 0x80 to 0xBF; 0xCD is
  // not one, so the name is not UTF-8.
  CreatePhoneBook(dir / "db1.mdb", {{"ok", "1", "2"}, {"bad \xE3\xCD", "1", "2"}});
  // Adds an entry after the bad one, so the export fails in the middle and not at the end of the
  // phone book.
  ExecSql(dir / "db1.mdb", "INSERT INTO PHON(Name) VALUES ('later')");
  ToolResult result = Export(dir / "db1.mdb", dir / "out.csv");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the entry with ID 2 holds in \"Name\" bytes that are not UTF-8"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "out.csv"));

  // The literal is split after the NUL because "\05" would be read as a single octal escape. The
  // length of 3 counts the 0, the NUL and the 5.
  CreatePhoneBook(dir / "with-nul.mdb", {{"ok", "1", "2"},
                                    {"a",
                                     std::string("0\0"
                                                 "5",
                                                 3),
                                     "2"}});
  result = Export(dir / "with-nul.mdb", dir / "out.vcf");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the entry with ID 2 holds in \"phon\" a NUL byte"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "out.vcf"));

  CreatePhoneBook(dir / "good.mdb", {{"a", "b", "c"}});
  WriteFile(dir / "taken.csv", "keep me");
  result = Export(dir / "good.mdb", dir / "taken.csv");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("already exists"), std::string::npos) << result.err;
  EXPECT_EQ(FileBytes(dir / "taken.csv"), "keep me");

  // The command itself is wrong here, so the status is 2 and not the 1 of a failed export.
  result = Export(dir / "good.mdb", dir / "out.txt");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot tell the format"), std::string::npos) << result.err;

  // The 20 bytes of the header and 4076 zeros make one page of 4096. Phone books in these tests
  // end in .mdb too, so the tool has to tell the two apart by content.
  WriteFile(dir / "old.mdb",
            std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4076, '\0'));
  result = Export(dir / "old.mdb", dir / "out.vcf");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is an Access-format file, not a phone book of this program; bring "
                            "its entries in with 'qalvenor-db import'"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "out.vcf"));
}

}  // namespace
}  // namespace qalvenor::testing
