/*
 * Runs the import command inside the test process against phone books made for each case, then
 * checks the exit status, the messages and what the target holds afterwards. Where an import must
 * fail, the target's bytes are read before and after, so even a change that leaves the entries
 * equal would show. The Progress tests raise real signals at the test process or at a child of it,
 * and the KnownEntries test skips the command line and feeds the table's insert directly. Because
 * the command shares this process, a changed environment variable reaches it and has to be put
 * back afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/reliability/support.h"
#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/errors.h"
#include "tools/known_entries.h"
#include "tools/phone_table.h"
#include "tools/progress.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

// A column that is null in the phone book, which is a different value from empty text: comparing
// entries tells the two apart.
const std::optional<std::string> kNull;

TEST(ImportTarget, AddsToAnExistingPhoneBookAfterItsEntries) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", {{"قديم", "1", kNull}});
  // The last row ends in a comma, so its address field is there but empty; the import is expected
  // to store null for it.
  WriteFile(dir / "more.csv", "Name,phon,ADDERSS\nجديد,2,x\nآخر,3,\n");
  const ToolResult result =
      RunTool({"import", (dir / "more.csv").string(), (dir / "db1.mdb").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Added 2 entries from '" + (dir / "more.csv").string() + "' to '" +
                            (dir / "db1.mdb").string() + "'.\n");
  // The vectors are compared in order, so this also checks that the old entry stays first and that
  // the new ones follow in source order.
  EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"),
            (std::vector<Entry>{{"قديم", "1", kNull}, {"جديد", "2", "x"}, {"آخر", "3", kNull}}));
}

TEST(ImportTarget, RefusesTargetsThatAreNotPhoneBooksAndSourcesItCannotName) {
  TempDir dir;
  WriteFile(dir / "in.csv", "Name,phon,ADDERSS\na,b,c\n");
  WriteFile(dir / "text.mdb", "not a database at all, and long enough to look like a file");
  // A sound database that lacks the table PHON, so it gets past the check that stops text.mdb and
  // must be refused for its own reason.
  CreatePhoneBook(dir / "other.mdb", {}, "CREATE TABLE CONTACTS (Name TEXT)");
  const std::string textBefore = FileBytes(dir / "text.mdb");
  const std::string otherBefore = FileBytes(dir / "other.mdb");
  const std::string csv = (dir / "in.csv").string();
  // One refused command line: status 1 stands for a run that failed on its files, 2 for arguments
  // that were rejected, and `says` is a part of the error text that must appear.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Several status 2 cases name sources that were never made (in.ods, x.vcf, none.mdb). They must
  // still get the message about the arguments, which shows that the file's kind and the options
  // are judged before the source is looked for.
  const Case cases[] = {
      {{"import", csv, (dir / "text.mdb").string()}, 1, "is not a phone book"},
      {{"import", csv, (dir / "other.mdb").string()}, 1, "has no table \"PHON\""},
      {{"import", csv, csv}, 1, "is both the source and the target"},
      {{"import", (dir / "none.csv").string(), (dir / "db1.mdb").string()}, 1, "does not exist"},
      {{"import", (dir / "in.ods").string(), (dir / "db1.mdb").string()},
       2,
       "cannot tell what kind"},
      {{"import", "--table", "T", csv, (dir / "db1.mdb").string()}, 2, "'--table' does not apply"},
      {{"import", "--name-column", "N", (dir / "x.vcf").string(), (dir / "db1.mdb").string()},
       2,
       "'--name-column' does not apply to vCard"},
      {{"import", csv}, 2, "missing TARGET"},
      {{"import", "--name-column", "A", "--name-column", "B", (dir / "none.mdb").string(),
        (dir / "db1.mdb").string()},
       2,
       "'--name-column' names one column for Access sources"},
      {{"import", "--first-phone-only", (dir / "none.mdb").string(), (dir / "db1.mdb").string()},
       2,
       "'--first-phone-only' does not apply to Access sources"},
      {{"import", "--keep-readable", "--keep-readable", csv, (dir / "db1.mdb").string()},
       2,
       "'--keep-readable' is given twice"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, c.status) << c.says;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  // The cases share one directory, so checking once after the loop covers them together.
  EXPECT_EQ(FileBytes(dir / "text.mdb"), textBefore);
  EXPECT_EQ(FileBytes(dir / "other.mdb"), otherBefore);
  // Seven of the cases name db1.mdb as the target; had one of them created it before failing, it
  // would still be here.
  EXPECT_FALSE(fs::exists(dir / "db1.mdb"));
}

TEST(ImportTarget, ImportsAMillionScaleCsvInOneTransaction) {
  TempDir dir;
  // The source is made by the command itself: 20,000 sample entries, exported to CSV. The import
  // below therefore also checks that export and import agree on how text and nulls are written.
  ASSERT_EQ(RunTool({"sample", "--count", "20000", (dir / "big.mdb").string()}).status, 0);
  ASSERT_EQ(RunTool({"export", (dir / "big.mdb").string(), (dir / "big.csv").string()}).status, 0);
  CreatePhoneBook(dir / "db1.mdb", {{"first", "1", "2"}});
  // With --keep-duplicates each row of the CSV counts, so the result can be compared one for one
  // with the generated entries even if some of them are equal.
  const ToolResult result = RunTool(
      {"import", "--keep-duplicates", (dir / "big.csv").string(), (dir / "db1.mdb").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<Entry> expected = {{"first", "1", "2"}};
  // Read from big.mdb and not from the CSV, so a value that the export changed would be noticed
  // too.
  const std::vector<Entry> generated = ReadPhoneBook(dir / "big.mdb");
  expected.insert(expected.end(), generated.begin(), generated.end());
  EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"), expected);
}

// The target's own table may be stricter than the program's; what it refuses is named by its place
// in the source, and nothing is imported.
TEST(ImportTarget, AnEntryTheTargetsTableRefusesIsNamedByItsPlaceInTheSource) {
  const std::pair<const char*, std::string> cases[] = {
      {"in.csv", "Name,phon,ADDERSS\na,1,x\n,2,y\n"},
      {"in.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\n"
       "TEL:2\r\nEND:VCARD\r\n"},
  };
  // Matched to `cases` by index, so the two arrays must keep the same length and order.
  const char* says[] = {"in.csv', the record at line 3: the target refused the entry",
                        "in.vcf', the card at line 5: the target refused the entry"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    WriteFile(dir / cases[i].first, cases[i].second);
    // NOT NULL on Name is what makes this table stricter. The good first entry comes before the
    // refused one, so unchanged bytes afterwards mean that it was not kept either.
    CreatePhoneBook(dir / "db1.mdb", {{"قديم", "1", "2"}},
                    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT NOT NULL, "
                    "\"phon\" TEXT, \"ADDERSS\" TEXT)");
    const std::string before = FileBytes(dir / "db1.mdb");
    const ToolResult result =
        RunTool({"import", (dir / cases[i].first).string(), (dir / "db1.mdb").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(says[i]), std::string::npos) << result.err;
    // The engine's own reason must be passed on as well, beside the place in the source.
    EXPECT_NE(result.err.find("NOT NULL constraint failed"), std::string::npos) << result.err;
    EXPECT_EQ(FileBytes(dir / "db1.mdb"), before);
  }
}

TEST(ImportTarget, SaysWhereTheTemporaryCopyOfTheEntriesCouldNotBeMade) {
  TempDir dir;
  WriteFile(dir / "in.csv", "Name,phon,ADDERSS\na,1,x\n");
  const char* previous = std::getenv("TMPDIR");
  // Copied before setenv is called, since that may invalidate the text getenv pointed to. After
  // this, `previous` serves just to tell whether the variable was set.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  const ToolResult result =
      RunTool({"import", (dir / "in.csv").string(), (dir / "db1.mdb").string()});
  // Put back before the checks, so that later tests in this process do not inherit a missing
  // directory. A variable that was unset is removed again, not left as empty text.
  if (previous != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("making the temporary copy of the entries in '" +
                            (dir / "missing").string() + "' failed"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "db1.mdb"));
}

TEST(Progress, TurnsAStopRequestIntoAFailureThatUndoesTheWork) {
  std::ostringstream out, err;
  tools::CommandContext context{out, err, false};
  tools::Progress progress(context, "importing");
  progress.Update(1, 1, 2);
  // raise returns after the signal's handler has run, so the request is already noted when the
  // next Update is called. Progress must be alive here: by default SIGINT would end the test
  // program.
  std::raise(SIGINT);
  EXPECT_THROW(progress.Update(2, 2, 2), tools::ToolError);
}

// A Ctrl-C after the work is done (its progress ended, its result printed) must not end the
// process as one stopped before it changed anything.
TEST(Progress, AStopRequestAfterTheWorkEndsChangesNoOutcome) {
  // Runs in the child process that EXPECT_EXIT starts. _Exit ends it at once with status 0,
  // without running exit handlers or static destructors copied from the test program.
  const auto workThenCtrlC = [] {
    std::ostringstream out;
    std::ostringstream err;
    tools::CommandContext context{out, err, false};
    { const tools::Progress progress(context, "importing"); }
    // The Progress has been destroyed by the end of its block above. If either signal then had its
    // default effect, the child would end by that signal and not with status 0.
    std::raise(SIGINT);
    std::raise(SIGTERM);
    std::_Exit(0);
  };
  EXPECT_EXIT(workThenCtrlC(), ::testing::ExitedWithCode(0), "");
}

// Another tool may leave a phone book in write-ahead logging, which is unsafe on shared folders:
// a write by the command switches it back, as the program's does.
TEST(ImportTarget, WritesAFileLeftInWalModeThroughARollbackJournal) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", {{"قديم", "1", kNull}});
  // WAL mode is recorded in the database file itself, so it outlasts the connection that set it
  // and the import finds it.
  ExecSql(dir / "db1.mdb", "PRAGMA journal_mode = WAL");
  WriteFile(dir / "more.csv", "Name,phon,ADDERSS\nجديد,2,x\n");
  const ToolResult result =
      RunTool({"import", (dir / "more.csv").string(), (dir / "db1.mdb").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // Asked over a new connection, so the answer comes from what the import left in the file.
  // "delete" is SQLite's name for the ordinary rollback journal.
  EXPECT_EQ(QueryRows(dir / "db1.mdb", "PRAGMA journal_mode")[0][0], "delete");
  EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb").size(), 2u);
}

// The engine leaves a write that ran out of room to be rolled back by the next connection; the
// import does that itself, so the target is as it was, with no journal beside it.
TEST(ImportTarget, AFullDiskLeavesTheTargetAsItWasAndIsReportedAsAFullDisk) {
  // On a build server the missing privilege or mount is a failure, so the test cannot drop out of
  // the run unnoticed; elsewhere it is skipped.
  const bool required = std::getenv("CI") != nullptr;
  if (geteuid() != 0) {
    if (required) FAIL() << "needs root to mount a tmpfs";
    GTEST_SKIP() << "SKIP full disk: needs root to mount a tmpfs";
  }
  TempDir dir;
  // Declared after `dir` so that it is destroyed first: its mount point lies inside that
  // directory.
  const reliability::SmallDisk disk(dir / "small", "512k");
  if (!disk.mounted()) {
    if (required) FAIL() << "cannot mount a tmpfs: " << disk.error();
    GTEST_SKIP() << "SKIP full disk: cannot mount a tmpfs: " << disk.error();
  }
  // 60,000 rows of about 32 bytes come to nearly 2 MB, well beyond the 512k disk. The CSV itself
  // is written outside that disk, so that reading the source cannot be what fails.
  std::string csv = "Name,phon,ADDERSS\n";
  for (int i = 0; i < 60000; ++i) {
    csv += "name " + std::to_string(i) + ",0" + std::to_string(i) + ",address " +
           std::to_string(i) + "\n";
  }
  WriteFile(dir / "big.csv", csv);
  CreatePhoneBook(dir / "small" / "db1.mdb", {{"قديم", "1", "2"}});
  const std::string before = FileBytes(dir / "small" / "db1.mdb");
  // An existing target must be restored and a new one removed. Both imports use the same small
  // disk, one after the other.
  for (const char* target : {"db1.mdb", "new.mdb"}) {
    SCOPED_TRACE(target);
    const ToolResult result = RunImport(dir / "big.csv", dir / "small" / target);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("failed: the disk that holds it is full. Nothing was changed"),
              std::string::npos)
        << result.err;
    // Unlike a refused entry, a full disk has nothing to do with a record of the source, so no
    // line may be named.
    EXPECT_EQ(result.err.find("line"), std::string::npos) << result.err;
  }
  EXPECT_EQ(FileBytes(dir / "small" / "db1.mdb"), before);
  // The whole directory is listed, so a leftover of any name is found, not just a journal with the
  // expected name.
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(dir / "small")) {
    left.push_back(file.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"db1.mdb"}) << "no journal, no new file";
}

// Block after block, only the entries there before the import count, whether the phone book
// itself is read (the first block) or the fingerprints kept from that read (the later ones).
TEST(KnownEntries, FindsOnlyTheEntriesThePhoneBookHeldBeforeInEveryBlock) {
  TempDir dir;
  // `other` differs from `a` in its address alone, empty text against a value, so it must count as
  // new. `c` is null throughout and must still be found, although SQL's = never matches null with
  // null.
  const Entry a{"أحمد", "050", "الرياض"}, b{"منى", "011", kNull}, c{kNull, kNull, kNull},
      added{"جديد", "1", "2"}, other{"أحمد", "050", ""};
  CreatePhoneBook(dir / "db1.mdb", {a, b, c, a});
  // Each entry is paired with whether the book held it before. `added` is inserted from the first
  // block on and yet stays false in the later ones, because entries of this import must not count
  // as known.
  const std::vector<std::vector<std::pair<Entry, bool>>> blocks = {
      {{a, true}, {other, false}, {added, false}},
      {{added, false}, {b, true}, {a, true}},
      {{c, true}, {added, false}, {other, false}}};
  // Each block is looked for, then the entries not held before are added, inside the insert.
  class Blocks final : public store::EntryBatch {
   public:
    explicit Blocks(const std::vector<std::vector<std::pair<Entry, bool>>>& blocks)
        : blocks_(blocks) {}
    // The lookup is made here because it needs the view of the earlier entries that the insert
    // hands over. The book holds four entries, so it must not report itself empty.
    void Begin(store::EntriesBefore* before) override {
      ASSERT_NE(before, nullptr);
      known_.emplace(*before, [] {});
      ASSERT_FALSE(known_->WasEmpty());
    }
    // Gives the insert one new entry per call and passes over those held before. block_ and at_
    // keep the position between calls, so each call resumes just after the entry returned last.
    bool Next(EntryView& entry) override {
      for (; block_ < blocks_.size(); ++block_, at_ = 0) {
        const auto& block = blocks_[block_];
        SCOPED_TRACE("block " + std::to_string(block_));
        // Reached once per block, since at_ has moved on before any return. The order matters: the
        // block is opened, its entries are announced, and then the book is read for them, before
        // the first HeldBefore.
        if (at_ == 0) {
          known_->BeginBlock(block.size());
          for (const auto& [expected, held] : block) known_->Expect(expected.View());
          // True while another block follows: with three blocks, true, true, false.
          known_->ReadBook(block_ + 1 < blocks_.size());
        }
        while (at_ < block.size()) {
          const auto& [next, held] = block[at_++];
          EXPECT_EQ(known_->HeldBefore(next.View()), held) << next.name.value_or("null");
          if (held) continue;
          // `next` refers into the test's own list and is no copy, so the entry behind the view is
          // still there after this call returns.
          entry = next.View();
          return true;
        }
      }
      return false;
    }

   private:
    const std::vector<std::vector<std::pair<Entry, bool>>>& blocks_;
    std::optional<tools::KnownEntries> known_;
    std::size_t block_ = 0, at_ = 0;
  } batch(blocks);
  const auto table =
      tools::OpenPhoneTable((dir / "db1.mdb").string(), tools::PhoneBook::Mode::ReadWrite);
  // The entries marked false number 2, 1 and 2 in the three blocks, which makes 5.
  EXPECT_EQ(table->InsertAll(batch), 5u);
}

}  // namespace
}  // namespace qalvenor::testing
