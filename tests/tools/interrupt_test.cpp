// Ctrl-C and SIGTERM sent to the built qalvenor-db while it imports: before the commit nothing is
// changed and the status is 130; a request that meets the commit lets it finish and is reported.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Generous for a loaded machine and a sanitizer build; the command itself looks every 100 ms.
constexpr milliseconds kStopsWithin{3000};

bool WaitFor(const fs::path& file, milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Another program's write, with no wait for a lock.
bool WriteAtOnce(const fs::path& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
  sqlite3_busy_timeout(db, 0);
  ok = ok && sqlite3_exec(db, "INSERT INTO PHON(Name, phon, ADDERSS) VALUES('other', '2', '3')",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// While the source is read the target is not locked: the program may write to it meanwhile.
TEST(Interrupt, StopsAHungAccessReadAndChangesNothing) {
  QALVENOR_GTEST_NEED(kAccessFixtures, "the Access-format fixtures are");
  TempDir dir;
  std::string bytes = FileBytes(kAccessFixtures / "test2V2000.mdb");
  bytes[0x2100f] = '\0';  // a catalog that loops (see DamagedAccess)
  WriteFile(dir / "looping.mdb", bytes);
  CreatePhoneBook(dir / "old.db", {{"قديم", "1", "2"}});
  milliseconds slowest{0};
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const char* target : {"old.db", "new.db"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " into " + target);
      ToolProcess tool({"import", "--table", "MSP_PROJECTS", (dir / "looping.mdb").string(),
                        (dir / target).string()},
                       dir.path());
      std::this_thread::sleep_for(milliseconds(800));
      EXPECT_TRUE(WriteAtOnce(dir / "old.db"));
      const std::string before = FileBytes(dir / "old.db");
      const auto signalled = std::chrono::steady_clock::now();
      tool.Signal(sig);
      EXPECT_EQ(tool.Wait(kStopsWithin), 130) << tool.Err().substr(0, 2000);
      slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(
                                      std::chrono::steady_clock::now() - signalled));
      EXPECT_NE(tool.Err().find("stopped on request; nothing was changed"), std::string::npos)
          << tool.Err().substr(0, 2000);
      EXPECT_EQ(FileBytes(dir / "old.db"), before);
      EXPECT_FALSE(fs::exists(dir / "new.db"));
    }
  }
  EXPECT_EQ(ReadPhoneBook(dir / "old.db").size(), 5u) << "the first and the four written meanwhile";
  std::printf(
      "FIGURE stop requests: 4 hung Access imports ended with 130 at most %lld ms after "
      "the signal\n",
      static_cast<long long>(slowest.count()));
}

// Whenever the request comes, the target holds either nothing new or everything. (One that comes
// before the command has set itself up ends it by the signal, which the shell reports as 130 too.)
TEST(Interrupt, AStopAtAnyMomentOfACsvImportLeavesAllOrNothing) {
  TempDir dir;
  ASSERT_EQ(RunTool({"sample", "--count", "60000", (dir / "big.db").string()}).status, 0);
  ASSERT_EQ(RunTool({"export", (dir / "big.db").string(), (dir / "big.csv").string()}).status, 0);
  CreatePhoneBook(dir / "old.db", {{"first", "1", "2"}});
  const std::string before = FileBytes(dir / "old.db");
  int stopped = 0, finished = 0;
  for (const int delay : {0, 20, 60, 120, 250, 400, 700}) {
    SCOPED_TRACE("stopped after " + std::to_string(delay) + " ms");
    fs::remove(dir / "new.db");
    fs::copy_file(dir / "old.db", dir / "target.db", fs::copy_options::overwrite_existing);
    for (const char* target : {"target.db", "new.db"}) {
      ToolProcess tool(
          {"import", "--keep-duplicates", (dir / "big.csv").string(), (dir / target).string()},
          dir.path());
      std::this_thread::sleep_for(milliseconds(delay));
      tool.Signal(SIGINT);
      const int status = tool.Wait(std::chrono::seconds(60));
      const bool isNew = std::string(target) == "new.db";
      if (status == 130) {
        ++stopped;
        if (isNew) {
          EXPECT_FALSE(fs::exists(dir / "new.db")) << tool.Out() << tool.Err();
        } else {
          EXPECT_EQ(FileBytes(dir / "target.db"), before) << tool.Out() << tool.Err();
        }
      } else {
        ASSERT_EQ(status, 0) << tool.Err();
        ++finished;
        EXPECT_EQ(ReadPhoneBook(dir / target).size(), isNew ? 60000u : 60001u);
      }
      EXPECT_FALSE(fs::exists(dir / (std::string(target) + "-journal")));
    }
  }
  std::printf("FIGURE interrupt: %d of 14 imports stopped with nothing changed, %d finished\n",
              stopped, finished);
  EXPECT_GT(stopped, 0);
}

// A reader holds the target, so the commit must wait for it; a stop request meanwhile is let be.
TEST(Interrupt, ARequestDuringTheCommitLetsItFinishAndSaysSo) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.db", {{"first", "1", "2"}});
  WriteFile(dir / "in.csv", "Name,phon,ADDERSS\na,1,x\nb,2,y\n");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "db1.db").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM PHON;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ToolProcess tool({"import", (dir / "in.csv").string(), (dir / "db1.db").string()}, dir.path());
  // The journal appears with the first entry written; the commit then waits for the reader.
  ASSERT_TRUE(WaitFor(dir / "db1.db-journal", std::chrono::seconds(10)));
  std::this_thread::sleep_for(milliseconds(300));
  tool.Signal(SIGINT);
  std::this_thread::sleep_for(milliseconds(300));
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 0) << tool.Err();
  EXPECT_NE(tool.Err().find("the stop request came while the entries were being committed"),
            std::string::npos)
      << tool.Err();
  EXPECT_NE(tool.Out().find("Added 2 entries"), std::string::npos) << tool.Out();
  EXPECT_EQ(ReadPhoneBook(dir / "db1.db").size(), 3u);
}

}  // namespace
}  // namespace qalvenor::testing
