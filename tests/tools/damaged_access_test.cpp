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

const std::vector<std::string> kProjects = {
    "--table",        "MSP_PROJECTS",       "--name-column",    "PROJ_NAME",
    "--phone-column", "PROJ_PROP_CATEGORY", "--address-column", "PROJ_PROP_AUTHOR"};
const std::vector<std::string> kUnicode = {"--table",        "Table", "--name-column",    "Unicode",
                                           "--phone-column", "ID",    "--address-column", ""};

struct Damage {
  const char* what;
  const char* fixture;
  std::vector<std::string> options;
  // One byte changed (from, to) at an offset; or the file cut after `keep_pages` pages; or one
  // page overwritten with zeros.
  std::size_t offset = 0;
  int from = -1, to = -1;
  std::size_t keep_pages = 0;
  std::size_t zero_page = 0;
  std::vector<const char*> says;
};

const Damage kDamages[] = {
    {"a catalog that loops, growing without end",
     "test2V2000.mdb",
     kProjects,
     0x2100f,
     0x0d,
     0x00,
     0,
     0,
     {"the Access file", "is damaged at page", "in its list of tables", "so it was stopped",
      "libmdb wrote"}},
    {"a catalog that crashes libmdb",
     "test2V2000.mdb",
     kProjects,
     0x2037,
     0x00,
     0xff,
     0,
     0,
     {"the Access file", "is damaged at page 2 (byte 0x2000), in its list of tables",
      "reading it crashed (signal 11"}},
    {"a Jet 4 catalog that crashes libmdb",
     "testUnicodeCompV2003.mdb",
     kUnicode,
     0x11933,
     0x00,
     0x1c,
     0,
     0,
     // Depending on what the damaged catalog points to, libmdb crashes or first takes all the
     // memory it may.
     {"the Access file", "is damaged at page", "in its list of tables"}},
    {"cut after 56 of its 64 pages",
     "test2V2000.mdb",
     kProjects,
     0,
     -1,
     -1,
     56,
     0,
     {"table \"MSP_PROJECTS\": 1 of the 1 entries its definition counts could not be read",
      "1 page of the file could not be read", "--keep-readable"}},
    {"the table's data page zeroed",
     "test2V2000.mdb",
     kProjects,
     0,
     -1,
     -1,
     0,
     16,
     {"table \"MSP_PROJECTS\": 1 of the 1 entries its definition counts could not be read",
      "the file is damaged"}},
};

fs::path MakeDamagedCopy(const Damage& damage, const fs::path& dir) {
  std::string bytes = FileBytes(kAccessFixtures / damage.fixture);
  constexpr std::size_t kPage = 4096;
  if (damage.from >= 0) {
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(damage.offset)), damage.from)
        << "the fixture is not the one the damage was found in";
    bytes[damage.offset] = static_cast<char>(damage.to);
  }
  if (damage.keep_pages > 0) bytes.resize(damage.keep_pages * kPage);
  if (damage.zero_page > 0) bytes.replace(damage.zero_page * kPage, kPage, kPage, '\0');
  const fs::path file = dir / "damaged.mdb";
  WriteFile(file, bytes);
  return file;
}

TEST(DamagedAccess, EachEndsSoonWithAClearMessageAndTheTargetUnchanged) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    TempDir dir;
    const fs::path source = MakeDamagedCopy(damage, dir.path());
    CreatePhoneBook(dir / "old.db", {{"قديم", "1", "2"}});
    const std::string before = FileBytes(dir / "old.db");
    for (const char* target : {"old.db", "new.db"}) {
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
    EXPECT_EQ(FileBytes(dir / "old.db"), before);
    EXPECT_EQ(ReadPhoneBook(dir / "old.db").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "new.db"));
    EXPECT_FALSE(fs::exists(dir / "new.db-journal"));
  }
}

TEST(DamagedAccess, KeepReadableImportsWhatCouldBeReadAndSaysHowManyWereLeftOut) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  TempDir dir;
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

TEST(DamagedAccess, TheReadingProcessIsStoppedAtEachOfItsLimits) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  TempDir dir;
  const fs::path looping = MakeDamagedCopy(kDamages[0], dir.path());
  struct Case {
    const char* what;
    fs::path file;
    tools::ChildLimits limits;
    const char* says;
  };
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
    options.columns = {"PROJ_NAME", "PROJ_PROP_CATEGORY", "PROJ_PROP_AUTHOR"};
    options.limits = c.limits;
    NullSink sink;
    const auto start = Clock::now();
    try {
      tools::ReadAccess(c.file.string(), options, sink);
      ADD_FAILURE() << "read without a failure";
    } catch (const tools::ToolError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("so it was stopped; nothing was imported"), std::string::npos)
          << message;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace qalvenor::testing
