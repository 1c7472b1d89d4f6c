// Starts the real program with a bad "db1.mdb" beside it: every kind of file that is not a phone
// book is refused at start-up with a line that names the file (the program then waits on its
// message box, which nobody answers here, and is ended by the test); the file stays byte for byte
// as it was and nothing is created in the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "tests/reliability/program_run.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using qalvenor::testing::CreatePhoneBook;
using qalvenor::testing::Entry;
using qalvenor::testing::FileBytes;

const fs::path kAccessFixtures = QALVENOR_ACCESS_FIXTURES;

// The stream closes when the function returns, so the bytes are on file before anything reads them
// back. Binary mode keeps them as given, and an empty string still creates a file of zero length.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Enough rows that the table cannot fit in one page: at roughly 30 bytes of text each, 400 rows
// take over 10 KB. Cutting the file or spoiling its later pages therefore hits real entries.
std::vector<Entry> ManyEntries() {
  std::vector<Entry> entries;
  for (int i = 0; i < 400; ++i) {
    entries.push_back({"الاسم " + std::to_string(i), "0770" + std::to_string(i), "بغداد"});
  }
  return entries;
}

// The sound book is built under another name and removed again, so only the cut copy is left when
// the test lists the folder. The first third keeps the SQLite header, so the file starts like a
// real database but ends too early: 12288 bytes would become 4096.
void MakeCutPhoneBook(const fs::path& db) {
  const fs::path whole = db.parent_path() / "whole.tmp";
  CreatePhoneBook(whole, ManyEntries());
  const std::string bytes = FileBytes(whole);
  fs::remove(whole);
  WriteBytes(db, bytes.substr(0, bytes.size() / 3));
}

// Every page of the table after the first is overwritten with a page type no page has.
void MakeDamagedPhoneBook(const fs::path& db) {
  // The page size has to be set before the table is created, and it must agree with the 1024 used
  // in the loop below.
  CreatePhoneBook(db, ManyEntries(),
                  "PRAGMA page_size = 1024; CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, "
                  "\"Name\" TEXT, \"phon\" TEXT, \"ADDERSS\" TEXT)");
  std::string bytes = FileBytes(db);
  // Counting starts at 1 to spare the page at offset 0, which holds the file header and the
  // schema. The table and its fields can still be found there; only reading the rows runs into the
  // damage.
  for (std::size_t page = 1; page * 1024 < bytes.size(); ++page) {
    bytes.replace(page * 1024, 16, 16, '\x5a');
  }
  WriteBytes(db, bytes);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. A name starting with "Access" also marks a case that needs the fixture folder. The
// function is called with a path where nothing exists yet.
struct BadFile {
  const char* name;
  std::function<void(const fs::path& db)> make;
};

const BadFile kBadFiles[] = {
    {"Missing", [](const fs::path&) {}},
    {"DanglingLink", [](const fs::path& db) { fs::create_symlink("nowhere.mdb", db); }},
    {"Directory", [](const fs::path& db) { fs::create_directory(db); }},
    {"Fifo", [](const fs::path& db) { ASSERT_EQ(mkfifo(db.c_str(), 0644), 0); }},
    {"ZeroBytes", [](const fs::path& db) { WriteBytes(db, ""); }},
    {"RandomBytes",
     [](const fs::path& db) {
       // A fixed seed gives the same noise on every run, so a failure can be repeated.
       std::mt19937 random(11);
       std::string noise(8192, '\0');
       for (char& c : noise) c = static_cast<char>(random());
       WriteBytes(db, noise);
     }},
    {"TextFile",
     [](const fs::path& db) { WriteBytes(db, "Name,phon,ADDERSS\nمحمد,0770,بغداد\n"); }},
    {"AccessJet3",
     [](const fs::path& db) { fs::copy_file(kAccessFixtures / "testV1997.mdb", db); }},
    {"AccessJet4",
     [](const fs::path& db) { fs::copy_file(kAccessFixtures / "test2V2000.mdb", db); }},
    {"AccessJet4FixedText",
     [](const fs::path& db) { fs::copy_file(kAccessFixtures / "fixedTextTestV2003.mdb", db); }},
    {"AccessJet4Unicode",
     [](const fs::path& db) { fs::copy_file(kAccessFixtures / "testUnicodeCompV2003.mdb", db); }},
    {"CutSqliteFile", MakeCutPhoneBook},
    {"DamagedPages", MakeDamagedPhoneBook},
    {"NoTablePHON",
     [](const fs::path& db) {
       // All three fields are present here, so the table name alone is wrong. The three cases
       // after it have the right table and lack one field each.
       CreatePhoneBook(db, {}, "CREATE TABLE \"PHONES\" (Name TEXT, phon TEXT, ADDERSS TEXT)");
     }},
    {"NoFieldName",
     [](const fs::path& db) { CreatePhoneBook(db, {}, "CREATE TABLE PHON (phon, ADDERSS)"); }},
    {"NoFieldPhon",
     [](const fs::path& db) { CreatePhoneBook(db, {}, "CREATE TABLE PHON (Name, ADDERSS)"); }},
    {"NoFieldADDERSS",
     [](const fs::path& db) { CreatePhoneBook(db, {}, "CREATE TABLE PHON (Name, phon)"); }},
};

// What lies at a path, without following a link: kind, bytes or link target.
std::string Fingerprint(const fs::path& path) {
  // With an error code passed in, a missing path comes back as not_found instead of an exception,
  // which the Missing case relies on.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  switch (status.type()) {
    case fs::file_type::not_found:
      return "nothing";
    case fs::file_type::symlink:
      return "link to " + fs::read_symlink(path).string();
    case fs::file_type::directory:
      return "folder with " + std::to_string(std::distance(fs::directory_iterator(path), {})) +
             " entries";
    // A fifo is told by its kind alone, since opening one for reading would block until some
    // writer appeared.
    case fs::file_type::fifo:
      return "fifo";
    case fs::file_type::regular:
      return "file: " + FileBytes(path);
    default:
      return "other";
  }
}

// A set makes the comparison independent of the order in which the directory is read. Only names
// directly in the folder are taken, not contents or nested entries.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class BadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, RefusedAtStartUpAndLeftAsItWas) {
  const BadFile& bad = GetParam();
  if (std::string(bad.name).starts_with("Access")) {
    QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  }
  qalvenor::testing::TempDir dir;
  const fs::path db = dir / "db1.mdb";
  // The copy is made before the listing is taken, so the program itself does not count as a
  // created file.
  const fs::path program = CopyProgramInto(dir.path());
  bad.make(db);
  const std::string before = Fingerprint(db);
  const std::set<std::string> listing = Listing(dir.path());

  const ProgramOutcome outcome = WatchProgram(program, {}, db.string(), std::chrono::seconds(20));

  EXPECT_TRUE(outcome.reported) << "no start-up failure naming " << db << "; stderr:\n"
                                << outcome.errors;
  // Only an exit by itself with status 0 counts as a normal start; a non-zero status or an end by
  // signal passes this check.
  EXPECT_FALSE(outcome.exited && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
      << "the program started normally on a bad file";
  EXPECT_EQ(Fingerprint(db), before) << "the file was changed";
  EXPECT_EQ(Listing(dir.path()), listing) << "a file was created in the folder";
  std::cout << "FIGURE bad-file " << bad.name << ": "
            << (outcome.reported ? "refused at start-up, naming the file" : "NOT REFUSED") << ", "
            << (Fingerprint(db) == before ? "unchanged" : "CHANGED") << ", "
            << (Listing(dir.path()) == listing ? "nothing created" : "A FILE CREATED") << std::endl;
}

// The last argument replaces the numeric suffix with the case's name, as in
// Program/BadFileTest.RefusedAtStartUpAndLeftAsItWas/Fifo.
INSTANTIATE_TEST_SUITE_P(Program, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qalvenor::reliability
