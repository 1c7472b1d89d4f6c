// What a crash or a kill leaves behind must not block the next command: a new phone book is
// never half made under its name, two imports into one new name both land, a hot journal is
// rolled back (or said to need it) by check and export, and a table whose fields would change
// what is written is refused by import and reported by check.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool AnyBeginsWith(const std::vector<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return name.starts_with(prefix); });
}

fs::path BigCsv(const TempDir& dir, const std::string& name, int count) {
  const fs::path book = dir / (name + ".source.db");
  EXPECT_EQ(RunTool({"sample", "--count", std::to_string(count), book.string()}).status, 0);
  const fs::path csv = dir / (name + ".csv");
  EXPECT_EQ(RunTool({"export", book.string(), csv.string()}).status, 0);
  fs::remove(book);
  return csv;
}

TEST(NewTarget, AKilledImportLeavesNothingUnderTheNameAndTheRetrySucceeds) {
  TempDir dir;
  const fs::path csv = BigCsv(dir, "big", 60000);
  // Kills spread over the time a whole import takes in this build on this machine.
  const auto start = std::chrono::steady_clock::now();
  {
    ToolProcess whole({"import", "--keep-duplicates", csv.string(), (dir / "whole.db").string()},
                      dir.path());
    ASSERT_EQ(whole.Wait(std::chrono::seconds(120)), 0) << whole.Err();
  }
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  fs::remove(dir / "whole.db");
  int leftTemporaries = 0, finished = 0;
  int kills = 0;
  // Twelve kills spread over that time, and a last one as soon as the new file is being made,
  // which a loaded machine may have moved the others past.
  for (int tenth = 1; tenth <= 13; ++tenth) {
    const bool whenMade = tenth == 13;
    const milliseconds delay = took * tenth / 10;
    ++kills;
    SCOPED_TRACE(whenMade ? std::string("killed while the new file was made")
                          : "killed after " + std::to_string(delay.count()) + " ms");
    fs::remove(dir / "new.db");
    {
      ToolProcess tool({"import", "--keep-duplicates", csv.string(), (dir / "new.db").string()},
                       dir.path());
      if (whenMade) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!AnyBeginsWith(Listing(dir.path()), ".qalvenor-new-") &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(milliseconds(1));
        }
      } else {
        std::this_thread::sleep_for(delay);
      }
      tool.Signal(SIGKILL);
      tool.Wait(std::chrono::seconds(10));
    }
    const std::vector<std::string> names = Listing(dir.path());
    if (fs::exists(dir / "new.db")) {
      ++finished;
      EXPECT_EQ(ReadPhoneBook(dir / "new.db").size(), 60000u) << "only a whole file is put there";
      EXPECT_FALSE(fs::exists(dir / "new.db-journal"));
      continue;
    }
    // A kill while the new file was put in place may leave the lock file of its name's hold,
    // which the retry takes over at once (its process is gone) and removes.
    std::vector<std::string> underTheName;
    for (const std::string& name : names) {
      if (name != "new.db.lock") underTheName.push_back(name);
    }
    EXPECT_FALSE(AnyBeginsWith(underTheName, "new.db")) << names.size();
    leftTemporaries += AnyBeginsWith(names, ".qalvenor-new-") ? 1 : 0;

    const ToolResult retry =
        RunTool({"import", "--keep-duplicates", csv.string(), (dir / "new.db").string()});
    ASSERT_EQ(retry.status, 0) << retry.err;
    EXPECT_EQ(ReadPhoneBook(dir / "new.db").size(), 60000u);
    EXPECT_FALSE(AnyBeginsWith(Listing(dir.path()), ".qalvenor-new-"))
        << "the killed import's temporary is removed by the next: "
        << ::testing::PrintToString(Listing(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "new.db.lock")) << "the killed import's lock file is left";
  }
  std::printf(
      "FIGURE new target: %d imports killed, %d of them while the file was made (a "
      "temporary left, removed by the retry), %d after the end, 0 half-made files under "
      "the name\n",
      kills, leftTemporaries, finished);
  EXPECT_GT(leftTemporaries, 0);
}

TEST(NewTarget, TwoImportsIntoOneNewNameBothLandWholeOneAfterTheOther) {
  TempDir dir;
  const fs::path first = BigCsv(dir, "first", 5000);
  const fs::path second = BigCsv(dir, "second", 5000);
  ToolProcess a({"import", "--keep-duplicates", first.string(), (dir / "new.db").string()},
                dir / "");
  fs::create_directory(dir / "b");
  ToolProcess b({"import", "--keep-duplicates", second.string(), (dir / "new.db").string()},
                dir / "b");
  EXPECT_EQ(a.Wait(std::chrono::seconds(60)), 0) << a.Err();
  EXPECT_EQ(b.Wait(std::chrono::seconds(60)), 0) << b.Err();
  int joined = 0;
  for (const ToolProcess* tool : {&a, &b}) {
    EXPECT_EQ(tool->Err().find("remove it"), std::string::npos) << tool->Err();
    joined += tool->Err().find("was made by another command") != std::string::npos ? 1 : 0;
  }
  std::printf("FIGURE two imports into one new name: both exit 0, %d added to the other's file\n",
              joined);
  EXPECT_EQ(ReadPhoneBook(dir / "new.db").size(), 10000u);
  EXPECT_FALSE(AnyBeginsWith(Listing(dir.path()), ".qalvenor-new-"));
}

// A phone book of 400 entries, and a process that begins rewriting every one of them with a
// page cache too small to hold the change, so the file is written before the commit, and dies.
void LeaveHotJournal(const fs::path& file) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 2; BEGIN; UPDATE PHON SET Name = printf('%.*c', 2000, 'x');",
                 nullptr, nullptr, nullptr);
    _exit(0);  // no commit, no rollback, no close
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(file.string() + "-journal"));
}

std::vector<Entry> Numbered(int count) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back({"الاسم " + std::to_string(i), "0770" + std::to_string(i), "بغداد"});
  }
  return entries;
}

// The commands that only read never write: a hot journal stays for the program's first open.
TEST(HotJournal, CheckAndExportLeaveItAndSayTheFileNeedsOneReadWriteOpen) {
  TempDir dir;
  const fs::path book = dir / "db1.mdb";
  CreatePhoneBook(book, Numbered(400));
  LeaveHotJournal(book);
  const std::string bytes = FileBytes(book), journal = FileBytes(book.string() + "-journal");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", book.string()},
        std::vector<std::string>{"export", book.string(), (dir / "out.csv").string()}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("holds a write that was interrupted"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("needs one read-write open, which this command, as it only reads, "
                              "does not make"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(FileBytes(book), bytes);
    EXPECT_EQ(FileBytes(book.string() + "-journal"), journal);
  }
  EXPECT_FALSE(fs::exists(dir / "out.csv"));
}

// A file in write-ahead logging whose log holds committed entries: check and export read them,
// and leave the file and its log byte for byte as they were.
TEST(WriteAheadLog, CheckAndExportReadTheLogAndLeaveFileAndLogAsTheyWere) {
  TempDir dir;
  const fs::path book = dir / "db1.mdb";
  CreatePhoneBook(book, Numbered(3));
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(book.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; INSERT INTO PHON(Name) VALUES ('in the log');",
                 nullptr, nullptr, nullptr);
    _exit(0);  // no close: the log stays, with the entry
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string wal = book.string() + "-wal";
  ASSERT_GT(fs::file_size(wal), 0u);
  const std::string bytes = FileBytes(book), log = FileBytes(wal);

  const ToolResult check = RunTool({"check", book.string()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("entries:     4"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("The program can open it."), std::string::npos) << check.out;
  const ToolResult exported = RunTool({"export", book.string(), (dir / "out.csv").string()});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find("Exported 4 entries"), std::string::npos) << exported.out;
  EXPECT_EQ(FileBytes(book), bytes);
  EXPECT_EQ(FileBytes(wal), log);
}

// Runs qalvenor-db in a child process of a user who may not write the file or its folder.
ToolResult RunAsAnotherUser(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path out = dir.parent_path() / "out.txt", err = dir.parent_path() / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    const ToolResult result = RunTool(args);
    WriteFile(out, result.out);
    WriteFile(err, result.err);
    _exit(result.status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, FileBytes(out), FileBytes(err)};
}

TEST(HotJournal, CheckAndExportSayItNeedsOneReadWriteOpenWhereTheFileMayNotBeWritten) {
  TempDir outer;
  fs::create_directory(outer / "books");
  const fs::path dir = outer / "books";
  const fs::path book = dir / "db1.mdb";
  CreatePhoneBook(book, Numbered(400));
  LeaveHotJournal(book);
  fs::permissions(outer.path(), fs::perms::all);  // for the other user's out.txt and err.txt
  fs::permissions(book, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string bytes = FileBytes(book), journal = FileBytes(book.string() + "-journal");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", book.string()},
        std::vector<std::string>{"export", book.string(), (outer / "out.csv").string()}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult result = RunAsAnotherUser(args, dir);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("holds a write that was interrupted"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("needs one read-write open"), std::string::npos) << result.err;
  }
  EXPECT_EQ(FileBytes(book), bytes);
  EXPECT_EQ(FileBytes(book.string() + "-journal"), journal);
  EXPECT_FALSE(fs::exists(outer / "out.csv"));
  fs::permissions(dir, fs::perms::owner_all);
}

// A declared type with numeric affinity turns a text that looks like a number into the number.
TEST(NumericFields, ImportRefusesSuchATargetAndCheckReportsIt) {
  struct Case {
    const char* columns;
    const char* says;  // nullptr: a target the import takes
  };
  const Case cases[] = {
      {"Name TEXT, phon INTEGER, ADDERSS TEXT", "its field \"phon\" (declared INTEGER) has"},
      {"Name INT, phon TEXT, ADDERSS TEXT", "its field \"Name\" (declared INT) has"},
      {"Name TEXT, phon REAL, ADDERSS NUMERIC",
       "its fields \"phon\" (declared REAL) and \"ADDERSS\" (declared NUMERIC) have"},
      {"Name TEXT, phon DECIMAL(10), ADDERSS TEXT", "\"phon\" (declared DECIMAL(10))"},
      {"Name TEXT, phon VARCHAR(20), ADDERSS TEXT", nullptr},
      {"Name, phon, ADDERSS", nullptr},
      {"Name TEXT, phon BLOB, ADDERSS CLOB", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    TempDir dir;
    const fs::path book = dir / "db1.mdb";
    CreatePhoneBook(
        book, {{"a", "0551", "x"}},
        (std::string("CREATE TABLE PHON (ID INTEGER PRIMARY KEY, ") + c.columns + ")").c_str());
    WriteFile(dir / "in.csv", "Name,phon,ADDERSS\nb,0551234871,y\n");
    const std::string before = FileBytes(book);
    const ToolResult imported = RunTool({"import", (dir / "in.csv").string(), book.string()});
    const ToolResult checked = RunTool({"check", book.string()});
    if (c.says == nullptr) {
      EXPECT_EQ(imported.status, 0) << imported.err;
      EXPECT_EQ(ReadPhoneBook(book).back().phone, "0551234871");
      EXPECT_EQ(checked.status, 0) << checked.out;
      continue;
    }
    EXPECT_EQ(imported.status, 1);
    EXPECT_NE(imported.err.find(c.says), std::string::npos) << imported.err;
    EXPECT_NE(imported.err.find("0551234871 would be stored as 551234871"), std::string::npos)
        << imported.err;
    EXPECT_EQ(FileBytes(book), before);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("PROBLEM: " + std::string("its field")), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(c.says), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("refuses to write to it"), std::string::npos) << checked.out;
  }
}

}  // namespace
}  // namespace qalvenor::testing
