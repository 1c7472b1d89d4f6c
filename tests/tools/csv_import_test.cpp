/*
 * Runs the import tool on CSV files written to a temporary directory and compares the phone book
 * it makes with the expected entries. Two tables drive this: good sources must give exact entries,
 * and bad ones must end with status 1 and a message saying what is wrong, without touching the
 * target. Cases share no state, as every one gets a new directory. The last test measures how much
 * the memory peak grows while a line of millions of fields is refused.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/csv_format.h"

namespace qalvenor::testing {
namespace {

// Null differs from an empty string in every comparison of entries here, so a field stored as ""
// where null is expected fails the test.
const std::optional<std::string> kNull;
using tools::kCsvFieldLimit;

// On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is freed.
// The difference of two readings is therefore growth beyond the earlier peak, not the memory in
// use. RUSAGE_SELF leaves out child processes.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A source that must be imported whole. The expected entries stand in the order of the file's
// records, as the vectors are compared element by element.
struct CsvCase {
  const char* what;
  std::string csv;
  std::vector<std::string> options;
  std::vector<Entry> expected;
};

TEST(CsvImport, ReadsRfc4180RecordsExactly) {
  const CsvCase cases[] = {
      {"byte-order mark and CRLF",
       "\xEF\xBB\xBFName,phon,ADDERSS\r\nأحمد علي,0501234567,الرياض\r\nمنى,011 465,جدة\r\n",
       {},
       {{"أحمد علي", "0501234567", "الرياض"}, {"منى", "011 465", "جدة"}}},
      {"no mark, LF, no final line break", "Name,phon,ADDERSS\nهدى,1,2", {}, {{"هدى", "1", "2"}}},
      {"an empty field is null, a quoted empty field is empty text",
       "Name,phon,ADDERSS\n\"\",,\"x\"\n,,\n",
       {},
       {{"", kNull, "x"}, {kNull, kNull, kNull}}},
      {"quoted commas, quotes and line breaks",
       "Name,phon,ADDERSS\r\n\"a, b\",\"say \"\"hi\"\"\",\"line 1\r\nline 2\nline 3\"\r\n",
       {},
       {{"a, b", "say \"hi\"", "line 1\r\nline 2\nline 3"}}},
      {"spaces belong to the field with --keep-spaces",
       "Name,phon,ADDERSS\n خالد  عمر , 05 ,\"  c  \"\n",
       {"--keep-spaces"},
       {{" خالد  عمر ", " 05 ", "  c  "}}},
      {"spaces, tabs and no-break spaces at either end are removed, those inside kept",
       "Name,phon,ADDERSS\n محمد عبدالله\xC2\xA0, \t05 \xE2\x80\xAF"
       "0\xE2\x80\xAF,\"  \"\n",
       {},
       {{"محمد عبدالله",
         "05 \xE2\x80\xAF"
         "0",
         ""}}},
      {"header matched without regard to case, other columns ignored",
       "ID,adderss,NAME,PHON,note\n1,addr,n,p,z\n",
       {},
       {{"n", "p", "addr"}}},
      {"blank lines hold no record", "Name,phon,ADDERSS\n\nx,y,z\n\r\n\n", {}, {{"x", "y", "z"}}},
      {"columns named by options",
       "الاسم,الهاتف,العنوان\nسارة,079,عمّان\n",
       {"--name-column", "الاسم", "--phone-column", "الهاتف", "--address-column", "العنوان"},
       {{"سارة", "079", "عمّان"}}},
      {"a column the source lacks gives nulls",
       "Name,phon\nسلمى,06\n",
       {"--address-column", ""},
       {{"سلمى", "06", kNull}}},
      {"a header alone holds no entries", "Name,phon,ADDERSS\r\n", {}, {}},
      {"CR alone ends a line, as in old Mac files",
       "Name,phon,ADDERSS\ra,b,c\r\"x\ry\",,z\r",
       {},
       {{"a", "b", "c"}, {"x\ry", kNull, "z"}}},
      {"a field of 1 MiB",
       "Name,phon,ADDERSS\n" + std::string(1 << 20, 'n') + ",1,2\n",
       {},
       {{std::string(1 << 20, 'n'), "1", "2"}}},
  };
  for (const CsvCase& c : cases) {
    TempDir dir;
    WriteFile(dir / "in.csv", c.csv);
    // The target does not exist yet in the new directory, so what is read back can come from this
    // source alone.
    const ToolResult result = RunImport(dir / "in.csv", dir / "db1.mdb", c.options);
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"), c.expected) << c.what;
    // The text stops at "entr" to fit both "1 entry" and "2 entries". The space after the number
    // keeps a count of 1 from matching 12.
    EXPECT_NE(result.out.find("Added " + std::to_string(c.expected.size()) + " entr"),
              std::string::npos)
        << result.out;
  }
}

// A source that must be refused; the last member is a part of the error message, not the whole of
// it.
struct BadCsv {
  std::string csv;
  std::vector<std::string> options;
  const char* says;
};

// A source that cannot be read whole leaves the target as it was: an existing phone book keeps
// its bytes, a new one is never made.
TEST(CsvImport, RefusesBadSourcesAndLeavesTheTargetAsItWas) {
  // Sources holding a NUL are built with an explicit length, since a plain literal would end at
  // the NUL: 18 header bytes, 6 for "a,b,c" and 8 for the last line make 32. The size cases lie
  // just past a limit: four fields of 13 MiB pass the 16 MiB field limit one by one but make 52
  // MiB, over the 48 MiB for a record. A record spanning several lines is named by its first.
  const BadCsv cases[] = {
      {"Name,tel\nx,y\n", {}, "has no column \"phon\""},
      {std::string("Name,phon,ADDERSS\na,b,c\nd,e\0f,g\n", 32), {}, "line 3, holds a NUL byte"},
      {"Name,phon,ADDERSS\na,b,c\nd,e\n",
       {},
       "the record at line 3, has 2 fields where the header has 3"},
      {"Name,phon,ADDERSS\na,b,c\n\"x\ny\",z\n", {}, "the record at line 3, has 2 fields"},
      {"Name,phon,ADDERSS\nab\"c,d,e\n", {}, "line 2, is not well-formed CSV"},
      {"Name,phon,ADDERSS\n\"abc\"d,e,f\n", {}, "line 2, is not well-formed CSV"},
      {"Name,phon,ADDERSS\na,b,c\n\"abc,d,e\n",
       {},
       "the record at line 3, has a quoted field that is never closed"},
      {"Name,phon,ADDERSS\n\xE3\xCD\xE3\xCF,1,2\n", {}, "line 2, is not UTF-8 text"},
      {"Name,phon,ADDERSS,Name\na,b,c,d\n", {}, "has two columns named \"Name\""},
      {"", {}, "is empty"},
      {"\xEF\xBB\xBF", {}, "holds no header row"},
      {std::string("SQLite format 3\0rest", 20), {}, "is an SQLite database, not a CSV file"},
      {"Name,phon\nx,y\n", {"--phone-column", "tel"}, "has no column \"tel\""},
      // Every kind of line end counts once, so the line named is the right one.
      {"Name,phon,ADDERSS\ra,b,c\rd,e\r", {}, "the record at line 3, has 2 fields"},
      {"Name,phon,ADDERSS\r\n\r\na,b,c\rd\"e,f,g\n", {}, "line 4, is not well-formed CSV"},
      {"Name,phon,ADDERSS\n\"a\rb\r\nc\",d\n", {}, "the record at line 2, has 2 fields"},
      {"Name,phon,ADDERSS\na,b,c\r\n" + std::string(kCsvFieldLimit + 1, 'x') + ",1,2\n",
       {},
       "line 3, holds a field longer than 16 MiB"},
      {std::string(70000, 'h') + "\na,b,c\n", {}, "header row longer than 64 KiB"},
      // Each field is within the limit, but not the four read from the record together.
      {"Name,phon,A,B,C,D\nn,p," + std::string(13 << 20, 'a') + "," + std::string(13 << 20, 'b') +
           "," + std::string(13 << 20, 'c') + "," + std::string(13 << 20, 'd') + "\n",
       {"--address-column", "A", "--address-column", "B", "--address-column", "C",
        "--address-column", "D"},
       "the record at line 2, holds more than 48 MiB in the columns that are read"},
  };
  for (const BadCsv& c : cases) {
    TempDir dir;
    WriteFile(dir / "in.csv", c.csv);
    CreatePhoneBook(dir / "old.mdb", {{"قديم", "1", "2"}});
    const std::string before = FileBytes(dir / "old.mdb");
    // The same source goes to a target that exists and to one that does not, since they can go
    // wrong differently: one by a changed file, the other by a file left behind.
    for (const char* target : {"old.mdb", "new.mdb"}) {
      const ToolResult result = RunImport(dir / "in.csv", dir / target, c.options);
      EXPECT_EQ(result.status, 1) << c.says;
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("in.csv"), std::string::npos) << "names the source";
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(FileBytes(dir / "old.mdb"), before) << c.says;
    EXPECT_FALSE(std::filesystem::exists(dir / "new.mdb")) << c.says;
    // SQLite keeps its rollback journal beside the database under this name; one left here would
    // be the trace of a transaction that did not finish.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.mdb-journal")) << c.says;
  }
}

// A line of 8 million empty fields once took 40 bytes a field; only the chosen fields are held.
TEST(CsvImport, HoldsTheChosenFieldsOfALineNotTheLine) {
  TempDir dir;
  // 8,000,000 commas separate 8,000,001 fields, the count the message must give. At 40 bytes a
  // field they would take 320 MB, well over the growth allowed below.
  WriteFile(dir / "in.csv", "Name,phon,ADDERSS\n" + std::string(8'000'000, ',') + "\n");
  // Read after the source is written, so the 8 MB string built for it is already part of the peak.
  const long before = PeakResidentKiB();
  const ToolResult result =
      RunTool({"import", (dir / "in.csv").string(), (dir / "db1.mdb").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the record at line 2, has 8000001 fields where the header has 3"),
            std::string::npos)
      << result.err;
  EXPECT_LT(PeakResidentKiB() - before, 100 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace qalvenor::testing
