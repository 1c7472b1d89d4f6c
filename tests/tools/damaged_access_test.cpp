// Damaged copies of the Access-format fixtures, made byte by byte as found by fuzzing and by hand:
// each must end soon with a clear message naming the file, and leave the target as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/access_source.h"
#include "tools/errors.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The table and the three columns to read from test2V2000.mdb. These lists must stay above
// kDamages, which copies them while it is initialized: within a source file that happens in the
// order of definition.
const std::vector<std::string> kProjects = {
    "--table",        "MSP_PROJECTS",       "--name-column",    "PROJ_NAME",
    "--phone-column", "PROJ_PROP_CATEGORY", "--address-column", "PROJ_PROP_AUTHOR"};
const std::vector<std::string> kUnicode = {"--table",        "Table", "--name-column",    "Unicode",
                                           "--phone-column", "ID",    "--address-column", ""};

// One byte changed from one value to another.
struct Change {
  // Counted from the start of the file. With pages of 4096 bytes, 0x3c00c is byte 12 of page 60,
  // and 0x3b004 is byte 4 of page 59.
  std::size_t offset;
  int from, to;
};

// A fixture, the damage done to it and what the tool must say of it. The three kinds of damage can
// be combined, and MakeDamagedCopy applies them in the order of the members.
struct Damage {
  const char* what;
  const char* fixture;
  std::vector<std::string> options;
  // Bytes changed; or the file cut after `keep_pages` pages; or one page overwritten with zeros.
  std::vector<Change> changes;
  // In this member and the next, 0 means that nothing is done. The first page, number 0, can
  // therefore not be chosen for zeroing.
  std::size_t keep_pages = 0;
  std::size_t zero_page = 0;
  // All of these must occur in the message, in whatever order.
  std::vector<const char*> says;
};

// Later tests pick rows by index: 0 for the limits, and 3, 5, 6 and 7 for --keep-readable. A row
// put in or moved before those would make them test other damage, so new rows belong at the end.
const Damage kDamages[] = {
    {"a catalog that loops, growing without end",
     "test2V2000.mdb",
     kProjects,
     {{0x2100f, 0x0d, 0x00}},
     0,
     0,
     {"the Access file", "is damaged at page", "in its list of tables", "so it was stopped",
      "libmdb wrote"}},
    {"a catalog that crashes libmdb",
     "test2V2000.mdb",
     kProjects,
     {{0x2037, 0x00, 0xff}},
     0,
     0,
     {"the Access file", "is damaged at page 2 (byte 0x2000), in its list of tables",
      "reading it crashed (signal 11"}},
    {"a Jet 4 catalog that crashes libmdb",
     "testUnicodeCompV2003.mdb",
     kUnicode,
     {{0x11933, 0x00, 0x1c}},
     0,
     0,
     // Depending on what the damaged catalog points to, libmdb crashes or first takes all the
     // memory it may.
     {"the Access file", "is damaged at page", "in its list of tables"}},
    {"cut after 56 of its 64 pages",
     "test2V2000.mdb",
     kProjects,
     {},
     56,
     0,
     {"table \"MSP_PROJECTS\": 1 of the 1 entries its definition counts could not be read",
      "1 page of the file could not be read", "--keep-readable"}},
    {"the table's data page zeroed",
     "test2V2000.mdb",
     kProjects,
     {},
     0,
     16,
     {"table \"MSP_PROJECTS\": 1 of the 1 entries its definition counts could not be read",
      "the file is damaged"}},
    // The table's one data page (page 60) and the page of its one long text (page 59).
    {"a data page that counts a row more, whose place is its header",
     "test2V2000.mdb",
     kProjects,
     {{0x3c00c, 0x01, 0x02}},
     0,
     0,
     {"table \"MSP_PROJECTS\", row 2, lies on page 60",
      "gives row 2 of its 2 a place outside the room for its rows"}},
    {"a data page that counts a row more, made of its free space",
     "test2V2000.mdb",
     kProjects,
     {{0x3c00c, 0x01, 0x02}, {0x3c011, 0x00, 0x0e}},
     0,
     0,
     {"row 2, lies on page 60, which holds a row beyond the 1 the table's definition counts"}},
    {"a long text whose page is zeroed",
     "test2V2000.mdb",
     kProjects,
     {},
     0,
     59,
     {"row 1, holds a long text in the column \"PROJ_PROP_AUTHOR\" that points to page 59, "
      "which is not a long-text page"}},
    {"a long text whose page no longer says it is one",
     "test2V2000.mdb",
     kProjects,
     {{0x3b004, 0x4c, 0x00}},
     0,
     0,
     {"points to page 59, which is not a long-text page"}},
    {"a long text whose place on its page is a byte off",
     "test2V2000.mdb",
     kProjects,
     {{0x3b00e, 0x48, 0x49}},
     0,
     0,
     {"points to page 59, which holds less than the text's length"}},
};

// Works on the bytes in memory and writes them under a new name, so the fixture itself stays
// whole. The changes come first, then the cut, then the zeroing, so a page to be zeroed must lie
// within what the cut keeps. An offset past the end makes at() throw.
fs::path MakeDamagedCopy(const Damage& damage, const fs::path& dir) {
  std::string bytes = FileBytes(kAccessFixtures / damage.fixture);
  constexpr std::size_t kPage = 4096;
  for (const Change& change : damage.changes) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and not
    // equal its value as an int. EXPECT is used because the ASSERT macros work only in functions
    // that return void.
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(change.offset)), change.from)
        << "the fixture is not the one the damage was found in";
    bytes[change.offset] = static_cast<char>(change.to);
  }
  // 56 pages keep the first 229,376 bytes; the rest of the 64 pages is gone.
  if (damage.keep_pages > 0) bytes.resize(damage.keep_pages * kPage);
  // As many zeros go in as bytes are taken out, so the file's length and the place of every other
  // page stay the same. Page 16 is bytes 65,536 to 69,631.
  if (damage.zero_page > 0) bytes.replace(damage.zero_page * kPage, kPage, kPage, '\0');
  // The test below looks for this name in the error message.
  const fs::path file = dir / "damaged.mdb";
  WriteFile(file, bytes);
  return file;
}

TEST(DamagedAccess, EachEndsSoonWithAClearMessageAndTheTargetUnchanged) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  for (const Damage& damage : kDamages) {
    // Most checks in the loop print no case of their own; the trace adds it to their failures.
    SCOPED_TRACE(damage.what);
    TempDir dir;
    const fs::path source = MakeDamagedCopy(damage, dir.path());
    CreatePhoneBook(dir / "old.db", {{"قديم", "1", "2"}});
    const std::string before = FileBytes(dir / "old.db");
    for (const char* target : {"old.db", "new.db"}) {
      // Taken anew for each target, so the 10 seconds hold for one import, not for both. A steady
      // clock is not moved when the system time is set.
      const auto start = Clock::now();
      const ToolResult result = RunImport(source, dir / target, damage.options);
      const auto took = Clock::now() - start;
      EXPECT_LT(took, std::chrono::seconds(10));
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find("damaged.mdb"), std::string::npos) << result.err;
      for (const char* says : damage.says) {
        EXPECT_NE(result.err.find(says), std::string::npos) << says << " in:\n" << result.err;
      }
      // libmdb may warn millions of times; the user sees at most 4 KB of it.
      EXPECT_LT(result.err.size(), 4096u + 1024u) << result.err.substr(0, 2000);
    }
    // Compared after both runs, so the import into the other target must not have touched this
    // file either.
    EXPECT_EQ(FileBytes(dir / "old.db"), before);
    EXPECT_EQ(ReadPhoneBook(dir / "old.db").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "new.db"));
    EXPECT_FALSE(fs::exists(dir / "new.db-journal"));
  }
}

// Damage that ends the import with status 1 in the test above gives status 0 with --keep-readable,
// and the loss is told in the output instead.
TEST(DamagedAccess, KeepReadableImportsWhatCouldBeReadAndSaysHowManyWereLeftOut) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  TempDir dir;
  // Row 3 is the file cut after 56 pages. The table's one entry lay in the lost part, so the
  // import succeeds with 0 entries added and 1 left out.
  const fs::path source = MakeDamagedCopy(kDamages[3], dir.path());
  std::vector<std::string> options = kProjects;
  options.push_back("--keep-readable");
  const ToolResult result = RunImport(source, dir / "new.db", options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Added 0 entries"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Left out 1 of the 1 entries the source holds"), std::string::npos)
      << result.out;
  EXPECT_TRUE(ReadPhoneBook(dir / "new.db").empty());

  // A whole file needs no such option, and says nothing of it.
  const ToolResult whole = RunImport(kAccessFixtures / "test2V2000.mdb", dir / "whole.db", options);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.find("Left out"), std::string::npos) << whole.out;
  EXPECT_EQ(ReadPhoneBook(dir / "whole.db").size(), 1u);

  // Rows the file does not give as the table's are left out and counted; a row whose long text
  // cannot be trusted is among those that could not be read.
  struct Kept {
    // Index into kDamages.
    std::size_t damage;
    // How many entries must reach the phone book. Damages 5 and 6 make the page count a second
    // row: that one is dropped and the real one kept, which gives 1. Damage 7 spoils the long text
    // of the only row, which gives 0.
    std::size_t entries;
    const char* says;
  };
  for (const Kept& kept :
       {Kept{5, 1, "note: left out 1 row that the file does not give as the table's"},
        Kept{6, 1, "note: left out 1 row that the file does not give as the table's"},
        Kept{7, 0, "Left out 1 of the 1 entries the source holds"}}) {
    SCOPED_TRACE(kDamages[kept.damage].what);
    // MakeDamagedCopy uses the same file name every time, so each copy gets a directory of its
    // own.
    TempDir here;
    const fs::path damaged = MakeDamagedCopy(kDamages[kept.damage], here.path());
    const ToolResult run = RunImport(damaged, here / "kept.db", options);
    ASSERT_EQ(run.status, 0) << run.err;
    // Both streams are searched, so the case does not fix which of them carries the message.
    EXPECT_NE((run.out + run.err).find(kept.says), std::string::npos) << run.out << run.err;
    EXPECT_EQ(ReadPhoneBook(here / "kept.db").size(), kept.entries);
  }

  // No x.csv was written, so the refusal has to come from the option and not from the file's
  // content. Status 2 stands for a wrong use of the command, where 1 stands for a source that
  // cannot be imported.
  const ToolResult csv =
      RunTool({"import", "--keep-readable", (dir / "x.csv").string(), (dir / "csv.db").string()});
  EXPECT_EQ(csv.status, 2);
  EXPECT_NE(csv.err.find("'--keep-readable' does not apply"), std::string::npos) << csv.err;
}

// Discards what is read; the limits are what is tested.
class NullSink : public tools::EntrySink {
 public:
  void Add(const EntryView&, std::uint64_t) override { ++entries; }
  void PassOver(std::string_view, std::string_view) override {}
  void Reached(std::uint64_t, std::uint64_t) override {}
  void Note(std::string_view) override {}
  void LeftOut(std::uint64_t, std::uint64_t) override {}
  std::uint64_t entries = 0;
};

// Calls ReadAccess directly, because the limits are set in its options. Every case makes one limit
// tight and leaves the other two wide, so that the message shows which of them stopped the
// reading.
TEST(DamagedAccess, TheReadingProcessIsStoppedAtEachOfItsLimits) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  TempDir dir;
  // Reading this catalog grows without end, so it is bound to meet the memory or the time limit,
  // whichever is the tight one.
  const fs::path looping = MakeDamagedCopy(kDamages[0], dir.path());
  struct Case {
    const char* what;
    fs::path file;
    // In order: the time allowed without progress, the bytes of memory, and the bytes of entries
    // given back.
    tools::ChildLimits limits;
    const char* says;
  };
  // 48 << 20 bytes are the 48 MiB of the message. The 8 is made 64 bits wide before the shift, as
  // 8 << 30 does not fit a 32-bit int. The output case reads the whole fixture, which would end by
  // itself, so nothing but its 100 bytes can stop it.
  const Case cases[] = {
      {"memory",
       looping,
       {std::chrono::seconds(60), std::uint64_t{48} << 20, std::uint64_t{1} << 30},
       "more than 48 MiB"},
      {"time without output",
       looping,
       {std::chrono::milliseconds(700), std::uint64_t{8} << 30, std::uint64_t{1} << 30},
       "got no further for 700 ms"},
      {"output",
       kAccessFixtures / "test2V2000.mdb",
       {std::chrono::seconds(60), std::uint64_t{8} << 30, 100},
       "gave more than 100 bytes of entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::AccessOptions options;
    options.table = "MSP_PROJECTS";
    // Name, phone and address, in that order, the same columns as in kProjects.
    options.columns = {"PROJ_NAME", "PROJ_PROP_CATEGORY", "PROJ_PROP_AUTHOR"};
    options.limits = c.limits;
    NullSink sink;
    const auto start = Clock::now();
    try {
      tools::ReadAccess(c.file.string(), options, sink);
      // Reached only if nothing was thrown. The failure is recorded and the loop goes on to the
      // next limit.
      ADD_FAILURE() << "read without a failure";
    } catch (const tools::ToolError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("so it was stopped; nothing was imported"), std::string::npos)
          << message;
    }
    // Half of the 60 seconds the memory and output cases allow without progress, so a case that
    // merely waited for that limit fails here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace qalvenor::testing
