// The hold of a phone book on a shared folder, on a local disk with the sharing forced: the lock
// file's life, waiting for and taking over another computer's hold, and the refusal of a write
// whose hold was lost. The same cursor semantics across fresh connections per hold.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "store/sqlite/database.h"
#include "store/sqlite/layered_vfs.h"
#include "store/sqlite/sharing.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"
#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using store::ErrorKind;

// Long enough that a renewal (a synced write of the lock file) is never late on a loaded machine.
constexpr int kStaleMs = 1500;

// A lock file as another computer's hold leaves it.
void WriteForeignLock(const fs::path& lock, const std::string& host, int count) {
  std::string content =
      "qalvenor phone book hold\nhost=" + host +
      "\npid=4242\ntoken=0123456789abcdef0123456789abcdef\ncount=" + std::to_string(count) + "\n";
  content.resize(255, ' ');
  content += '\n';
  WriteInPlace(lock, content);
}

// The engine's file layer without its byte-range locks, as between two computers on a folder
// whose locks do not reach from one to the other (sshfs).
constexpr const char* kNoEngineLocks = "unix-none";

struct SharedBook {
  explicit SharedBook(const fs::path& file, int busyMs = 5000, std::string_view vfs = {})
      : connection(Options(busyMs, vfs)) {
    connection.SetProvider(kProvider);
    connection.Open(Utf8(file));
    cursor.Open("PHON", connection);
  }
  store::Connection connection;
  store::Recordset cursor;

 private:
  static store::ConnectionOptions Options(int busyMs, std::string_view vfs) {
    store::ConnectionOptions options = ThroughFileLayer(vfs);
    options.busy_timeout_ms = busyMs;
    options.sharing = store::Sharing::Shared;
    options.stale_hold_ms = kStaleMs;
    return options;
  }
};

sqlite::OpenOptions SharedOptions() {
  sqlite::OpenOptions options;
  options.sharing = sqlite::Sharing::Shared;
  options.stale_hold_ms = kStaleMs;
  return options;
}

const Fields kAll = {"Name", "phon", "ADDERSS"};

// How long a hold is kept after it ends: a quarter of the stale time here.
constexpr auto kKept = std::chrono::milliseconds(kStaleMs / 4);

// Waits, up to twice the time a hold is kept and a keeper's look more, for the kept hold to be let
// go; true when the lock file is gone.
// The lock file, or one of its companions (moved aside on the way out, or the ".want" file).
bool LockFilesRemain(const fs::path& lock) {
  const std::string prefix = lock.filename().string();
  for (const auto& item : fs::directory_iterator(lock.parent_path())) {
    if (item.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Letting go renames the lock file aside before removing it, on the thread that keeps the hold:
// done when neither is left.
bool LetGoSoon(const fs::path& lock) {
  const auto deadline = Clock::now() + 2 * kKept + std::chrono::milliseconds(300);
  while (LockFilesRemain(lock) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !LockFilesRemain(lock);
}

std::vector<std::string> NamesIn(const fs::path& file) {
  std::vector<std::string> names;
  for (const Entry& entry : ReadPhoneBook(file)) names.push_back(entry.name.value_or("(null)"));
  return names;
}

class HoldTest : public ::testing::Test {
 protected:
  void SetUp() override { CreatePhoneBook(db_, {{"first", "1", "a"}}); }
  TempDir dir_;
  fs::path db_ = dir_ / "db1.mdb";
  fs::path lock_ = dir_ / "db1.mdb.lock";
};

TEST(SharingTest, OnlyKnownLocalFileSystemsCountAsLocal) {
  TempDir dir;
  EXPECT_FALSE(sqlite::MayBeShared(dir.path().string())) << "the test's own temporary folder";
  EXPECT_FALSE(sqlite::MayBeShared("/dev/shm")) << "tmpfs";
  EXPECT_TRUE(sqlite::MayBeShared("/proc")) << "a file system not known to be local";
  EXPECT_TRUE(sqlite::MayBeShared((dir / "missing" / "db1.mdb").string()))
      << "a path whose file system cannot be found";
}

TEST_F(HoldTest, EngineReachesTheFileOnlyInsideAHoldWhoseLockFileNamesThisComputer) {
  sqlite::Database db(db_.string(), SharedOptions());
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_THROW(sqlite::Statement(db, "SELECT 1"), sqlite::Error);
  EXPECT_FALSE(fs::exists(lock_));
  {
    const sqlite::Hold hold(db);
    ASSERT_NE(db.handle(), nullptr);
    const std::string content = FileBytes(lock_);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(content.size(), 256u);
    EXPECT_NE(content.find("host=" + std::string(host) + "\n"), std::string::npos) << content;
    EXPECT_NE(content.find("pid=" + std::to_string(getpid()) + "\n"), std::string::npos);
    {
      const sqlite::Hold nested(db);
      EXPECT_NE(db.handle(), nullptr);
    }
    EXPECT_NE(db.handle(), nullptr) << "a nested hold's end keeps the outer one";
  }
  EXPECT_EQ(db.handle(), nullptr) << "the engine is reached only inside a hold";
  EXPECT_TRUE(LetGoSoon(lock_)) << "a kept hold was not let go";
  EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"});
}

TEST_F(HoldTest, HoldIsKeptForAMomentAndLetGoAtOnceWhenAnotherProcessAsks) {
  sqlite::Database first(db_.string(), SharedOptions());
  std::string kept;
  {
    const sqlite::Hold hold(first);
    kept = FileBytes(lock_);
  }
  {
    const sqlite::Hold again(first);
    EXPECT_EQ(FileBytes(lock_), kept) << "the next hold took the file anew";
  }
  sqlite::Database second(db_.string(), SharedOptions());
  const auto start = Clock::now();
  {
    const sqlite::Hold other(second);
    EXPECT_NE(FileBytes(lock_), kept);
  }
  EXPECT_LT(Clock::now() - start, kKept) << "a kept hold waited out its time for another";
  EXPECT_TRUE(LetGoSoon(lock_));
  EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"})
      << "the file that asks for the hold is removed";
}

TEST_F(HoldTest, HoldIsRenewedWhileHeldAndNeverTakenOverThen) {
  sqlite::Database holder(db_.string(), SharedOptions());
  const sqlite::Hold hold(holder);
  const std::string first = FileBytes(lock_);
  // Two stale times: a waiter that took it over would have done so long before.
  sqlite::OpenOptions waiting = SharedOptions();
  waiting.busy_timeout_ms = 2 * kStaleMs;
  sqlite::Database other(db_.string(), waiting);
  const auto start = Clock::now();
  try {
    const sqlite::Hold second(other);
    ADD_FAILURE() << "a hold that is renewed was taken over";
  } catch (const store::Failure& failure) {
    EXPECT_EQ(failure.kind(), ErrorKind::Busy) << failure.what();
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2 * kStaleMs));
  EXPECT_NE(FileBytes(lock_), first) << "the lock file was not renewed";
  EXPECT_NE(holder.handle(), nullptr);
}

TEST_F(HoldTest, WriteWaitsForAnotherComputerUpToTheBusyTimeoutThenIsRefusedNamingIt) {
  SharedBook book(db_, 400);
  ASSERT_TRUE(LetGoSoon(lock_));
  // Another computer that renews its hold all along.
  std::atomic<bool> stop{false};
  std::thread renewing([&] {
    for (int count = 0; !stop; ++count) {
      WriteForeignLock(lock_, "pc-far", count);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  store::StoreError refusal(ErrorKind::Io, "");
  try {
    book.cursor.AddNew(kAll, Values{"second", "2", "b"});
  } catch (const store::StoreError& error) {
    refusal = error;
  }
  const auto waited = Clock::now() - start;
  stop = true;
  renewing.join();
  EXPECT_EQ(refusal.kind(), ErrorKind::Busy) << refusal.what();
  EXPECT_EQ(refusal.holder().computer, "pc-far");
  EXPECT_NE(std::string(refusal.what()).find("'pc-far'"), std::string::npos) << refusal.what();
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(NamesIn(db_), std::vector<std::string>{"first"});
  fs::remove(lock_);
  book.cursor.AddNew(kAll, Values{"second", "2", "b"});
  EXPECT_EQ(NamesIn(db_), (std::vector<std::string>{"first", "second"}));
}

TEST_F(HoldTest, HoldThatStoppedBeingRenewedIsTakenOverAfterTheStaleTime) {
  struct Case {
    const char* what;
    bool empty;  // a computer that stopped between making the lock file and writing it
  };
  for (const Case c : {Case{"a whole lock file", false}, Case{"an empty lock file", true}}) {
    SCOPED_TRACE(c.what);
    if (c.empty) {
      std::ofstream{lock_};
    } else {
      WriteForeignLock(lock_, "pc-gone", 7);
    }
    const std::string name = std::string("after ") + c.what;
    const auto start = Clock::now();
    SharedBook book(db_);
    book.cursor.AddNew(kAll, Values{name, "3", "c"});
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kStaleMs));
    // The stale time and a second (for shares that keep file times to the second) by the file
    // times, then a moment more, which a loaded machine may stretch.
    EXPECT_LT(took, std::chrono::milliseconds(kStaleMs + 4000));
    EXPECT_EQ(NamesIn(db_).back(), name);
    EXPECT_TRUE(LetGoSoon(lock_));
    EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"})
        << "the stale lock file moved aside is removed";
  }
}

TEST_F(HoldTest, WriteWhoseHoldWasTakenOverIsRefusedAndNotStored) {
  sqlite::Database db(db_.string(), SharedOptions());
  std::string refusal;
  {
    sqlite::WriteTransaction transaction(db);
    db.Exec("INSERT INTO PHON (Name) VALUES ('lost')");
    // Another computer took the hold over: the lock file by its name is now its own.
    fs::remove(lock_);
    WriteForeignLock(lock_, "pc-thief", 0);
    try {
      transaction.Commit();
    } catch (const store::Failure& failure) {
      EXPECT_EQ(failure.kind(), ErrorKind::HeldElsewhere) << failure.what();
      EXPECT_EQ(failure.holder().computer, "pc-thief");
      refusal = failure.what();
    }
  }
  EXPECT_FALSE(refusal.empty()) << "the write was committed without its hold";
  EXPECT_TRUE(fs::exists(lock_)) << "the other computer's lock file was removed";
  EXPECT_NE(FileBytes(lock_).find("pc-thief"), std::string::npos);
  fs::remove(lock_);
  EXPECT_EQ(NamesIn(db_), std::vector<std::string>{"first"});
}

// A write paused (SIGSTOP) inside its transaction, its journal written, for longer than the stale
// time: another computer takes the hold over, rolls the journal it finds back and writes; the
// paused write, resumed, is refused, whether it commits at once (the lock file read back before
// the commit refuses it) or first writes pages of its own to the file (the engine's file layer
// refuses them). Neither uses the engine's byte-range locks, which do not reach between computers
// on such folders.
TEST_F(HoldTest, PausedHolderIsTakenOverAndItsWriteRefusedWhenItResumes) {
  struct Case {
    const char* what;
    bool writesFirst;
  };
  for (const Case c : {Case{"commits at once", false}, Case{"writes pages first", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove(db_);
    CreatePhoneBook(db_, {{"first", "1", "a"}});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      sqlite::OpenOptions options = SharedOptions();
      options.vfs = kNoEngineLocks;
      sqlite::Database db(db_.string(), options);
      try {
        sqlite::WriteTransaction transaction(db);
        db.Exec("INSERT INTO PHON (Name) VALUES ('paused')");
        if (write(ready[1], "r", 1) != 1) _exit(3);
        raise(SIGSTOP);
        if (c.writesFirst) {
          // A cache of a few pages and an entry of many: the engine must write to the file.
          db.Exec("PRAGMA cache_size = 1");
          db.Exec("INSERT INTO PHON (Name) VALUES (printf('%.*c', 1000000, 'x'))");
          _exit(5);  // the engine wrote without its hold
        }
        transaction.Commit();
        _exit(1);  // stored without its hold
      } catch (const store::Failure& failure) {
        _exit(!c.writesFirst && failure.kind() == ErrorKind::HeldElsewhere ? 0 : 2);
      } catch (const sqlite::Error& error) {
        _exit(c.writesFirst && db.Describe(error).kind() == ErrorKind::HeldElsewhere ? 0 : 6);
      } catch (...) {
        _exit(4);
      }
    }
    close(ready[1]);
    // Whatever fails below, the child is not left stopped.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
      }
    } reaper{child};
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    const auto start = Clock::now();
    {
      SharedBook book(db_, 5000, kNoEngineLocks);
      book.cursor.AddNew(kAll, Values{"taker", "4", "d"});
    }
    const auto took = Clock::now() - start;
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the paused write was stored; 5: its pages were written; otherwise refused "
           "for another reason";
    EXPECT_GE(took, std::chrono::milliseconds(kStaleMs));
    EXPECT_EQ(NamesIn(db_), (std::vector<std::string>{"first", "taker"}));
    EXPECT_EQ(QueryRows(db_, "PRAGMA integrity_check"), std::vector<Row>{{"ok"}});
    EXPECT_TRUE(LetGoSoon(lock_));
    EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"})
        << "a journal or lock file was left behind";
  }
}

// Staleness by the file server's clock: a lock file last written long ago (its modification time
// against that of a file the judge has just written) is taken over by a process that never saw it
// renewed, soon rather than after a whole stale time of its own; one whose content keeps changing
// is never taken over, whatever its modification time says (a cache may show an old one).
TEST_F(HoldTest, StalenessIsJudgedByTheServersClockAndTheContentMustStayUnchanged) {
  WriteForeignLock(lock_, "pc-dead", 3);
  fs::last_write_time(lock_, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto start = Clock::now();
  {
    SharedBook book(db_);
    book.cursor.AddNew(kAll, Values{"after the dead", "1", "a"});
  }
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kStaleMs)) << "the lock file's age was not used";
  EXPECT_GE(took, std::chrono::milliseconds(kStaleMs / 4)) << "its content was not watched";
  ASSERT_TRUE(LetGoSoon(lock_));

  std::atomic<bool> stop{false};
  std::thread renewing([&] {
    for (int count = 0; !stop; ++count) {
      WriteForeignLock(lock_, "pc-alive", count);
      fs::last_write_time(lock_, fs::file_time_type::clock::now() - std::chrono::hours(1));
      // More often than a holder renews: a loaded machine must not make it late.
      std::this_thread::sleep_for(std::chrono::milliseconds(kStaleMs / 15));
    }
  });
  sqlite::OpenOptions waiting = SharedOptions();
  waiting.busy_timeout_ms = 2 * kStaleMs;
  sqlite::Database other(db_.string(), waiting);
  std::string refusal;
  try {
    const sqlite::Hold hold(other);
  } catch (const store::Failure& failure) {
    refusal = failure.what();
    EXPECT_EQ(failure.kind(), ErrorKind::Busy) << refusal;
    EXPECT_EQ(failure.holder().computer, "pc-alive");
  }
  stop = true;
  renewing.join();
  EXPECT_FALSE(refusal.empty()) << "a hold whose lock file kept changing was taken over";
  fs::remove(lock_);
  EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"})
      << "a waiter that gave up left its request beside the phone book";
}

// While it waits, a process hears who holds the phone book, since when, and when the hold can be
// taken over; the refusal after the wait says the same.
TEST_F(HoldTest, WaiterHearsWhoHoldsSinceWhenAndWhenItCanBeTakenOver) {
  WriteForeignLock(lock_, "pc-far", 1);
  std::vector<sqlite::HoldWait> heard;
  sqlite::OpenOptions options = SharedOptions();
  options.on_hold_wait = [&](const sqlite::HoldWait& wait) { heard.push_back(wait); };
  std::string content = FileBytes(lock_);
  content.replace(content.find("pid="), 4, "since=2026-12-25 09:30 UTC\npid=");
  content.resize(256);
  std::ofstream(lock_, std::ios::binary) << content;
  sqlite::Database db(db_.string(), options);
  {
    const sqlite::Hold hold(db);  // taken over after the stale time
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().holder, "pc-far");
  EXPECT_EQ(heard.front().since, "2026-12-25 09:30 UTC");
  EXPECT_EQ(heard.front().lock, sqlite::HoldWait::Lock::Held);
  EXPECT_GT(heard.front().takeover_in_ms, kStaleMs / 2);
  EXPECT_LE(heard.front().takeover_in_ms, kStaleMs + 1100);  // a second for coarse file times
  EXPECT_LT(heard.back().takeover_in_ms, heard.front().takeover_in_ms);
  EXPECT_GT(heard.back().waited_ms, heard.front().waited_ms);
  EXPECT_TRUE(heard.back().over) << "the end of the wait was not told";
  EXPECT_FALSE(heard.front().over);
}

// A lock file removed, emptied or overwritten by hand while it is held: the holder stops writing
// at once, its write is refused saying what became of the lock file, nothing acknowledged is
// lost, and another process is told what it finds there.
TEST_F(HoldTest, LockFileRemovedEmptiedOrGarbledWhileHeldEndsTheHoldAndSaysSo) {
  struct Case {
    const char* what;
    const char* content;  // written in the lock file's place; null removes it
    const char* holderSays;
    const char* waiterSays;
  };
  const Case cases[] = {
      {"removed", nullptr, "was removed", nullptr},
      {"emptied", "", "was emptied", "is empty"},
      {"garbled", "hello, this is not a lock\n", "overwritten", "not one of this program's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(lock_);
    sqlite::Database db(db_.string(), SharedOptions());
    std::string refusal;
    {
      sqlite::WriteTransaction transaction(db);
      db.Exec(std::string("INSERT INTO PHON (Name) VALUES ('") + c.what + "')");
      fs::remove(lock_);
      if (c.content != nullptr) std::ofstream(lock_, std::ios::binary) << c.content;
      try {
        transaction.Commit();
      } catch (const store::Failure& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::HeldElsewhere) << failure.what();
        refusal = failure.what();
      }
    }
    EXPECT_NE(refusal.find(c.holderSays), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("read"), std::string::npos) << refusal;
    EXPECT_EQ(NamesIn(db_), std::vector<std::string>{"first"});
    if (c.waiterSays != nullptr) {
      sqlite::HoldFile other(lock_.string(), kStaleMs);
      try {
        other.Take(0);
        ADD_FAILURE() << "a lock file that is not a hold's was taken at once";
      } catch (const store::Failure& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::Busy);
        EXPECT_NE(std::string(failure.what()).find(c.waiterSays), std::string::npos)
            << failure.what();
      }
    }
    fs::remove(lock_);
    SharedBook book(db_);
    book.cursor.AddNew(kAll, Values{"then", "2", "b"});
    EXPECT_EQ(NamesIn(db_), (std::vector<std::string>{"first", "then"}));
    ExecSql(db_, "DELETE FROM PHON WHERE Name = 'then'");
  }
}

// A holder paused past its lease, whose hold nobody took meanwhile, removes its lock file as soon
// as it runs again, and its write is refused.
TEST_F(HoldTest, HolderWhoseLeaseRanOutRemovesItsLockFileWhenNobodyTookIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    sqlite::Database db(db_.string(), SharedOptions());
    try {
      sqlite::WriteTransaction transaction(db);
      db.Exec("INSERT INTO PHON (Name) VALUES ('paused')");
      if (write(ready[1], "r", 1) != 1) _exit(3);
      raise(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(kStaleMs / 2));
      transaction.Commit();
      _exit(1);
    } catch (const store::Failure& failure) {
      _exit(failure.kind() == ErrorKind::HeldElsewhere ? 0 : 2);
    } catch (...) {
      _exit(4);
    }
  }
  close(ready[1]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  // Past the lease (half the stale time) but short of the stale time: nobody takes it over.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStaleMs * 3 / 4));
  ASSERT_TRUE(fs::exists(lock_));
  kill(child, SIGCONT);
  const auto resumed = Clock::now();
  while (fs::exists(lock_) && Clock::now() - resumed < std::chrono::milliseconds(kStaleMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(Clock::now() - resumed, std::chrono::milliseconds(kStaleMs / 4))
      << "the lock file was not removed when its lease had run out";
  ASSERT_EQ(waitpid(child, &status, 0), child);
  reaper.pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: stored after its lease ran out";
  EXPECT_EQ(NamesIn(db_), std::vector<std::string>{"first"});
}

// A computer whose cache of the file gives the engine a first page other than the one the server
// keeps (here: a change counter one off, as a page from before another computer's commit) drops
// its cache, reads again, and, finding it still differs, refuses the hold before anything is
// written, saying why.
class StaleCacheVfs final : public sqlite::LayeredVfs {
 public:
  StaleCacheVfs() : LayeredVfs("qalvenor-stale-cache", "") {}

 protected:
  int After(Call call, const Access& access, int rc) override {
    if (call == Call::Read && rc == SQLITE_OK && (access.open_flags & SQLITE_OPEN_MAIN_DB) != 0 &&
        access.offset == 0 && access.amount > 27) {
      static_cast<unsigned char*>(const_cast<void*>(access.bytes))[27] ^= 1;
    }
    return rc;
  }
};

TEST_F(HoldTest, CachedFirstPageOtherThanTheServersIsRefusedBeforeAnyWrite) {
  static StaleCacheVfs staleCache;
  const std::string before = FileBytes(db_);
  sqlite::OpenOptions options = SharedOptions();
  options.vfs = staleCache.name();
  sqlite::Database db(db_.string(), options);
  try {
    sqlite::WriteTransaction transaction(db);
    ADD_FAILURE() << "a hold was taken on pages that differ from the server's";
  } catch (const store::Failure& failure) {
    EXPECT_EQ(failure.kind(), ErrorKind::Io) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("other than the server keeps it"), std::string::npos)
        << failure.what();
  }
  EXPECT_TRUE(FileBytes(db_) == before) << "the file was written";
  EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"})
      << "the refused hold left its lock file or a journal";
}

// Two copies, each with a fresh engine connection per hold: each sees the other's writes after
// a re-read, and an edit of an entry the other changed is refused as a conflict.
TEST_F(HoldTest, CopiesSeeEachOthersWritesAndConflictsAcrossFreshConnections) {
  SharedBook a(db_), b(db_);
  a.cursor.AddNew(kAll, Values{"from a", "5", "e"});
  a.cursor.Requery();
  b.cursor.Requery();
  EXPECT_EQ(Walk(b.cursor).size(), 2u) << "b did not see a's write";
  b.cursor.MoveFirst();
  b.cursor.Update(Fields{"phon"}, Values{"edited by b"});
  a.cursor.MoveFirst();
  EXPECT_NE(ErrorOf(ErrorKind::Conflict, [&] { a.cursor.Update(Fields{"phon"}, Values{"a"}); }),
            "");
  // A copy's own writes need no re-read of the whole table: its stamp follows them.
  a.cursor.Requery();
  a.cursor.MoveFirst();
  a.cursor.Update(Fields{"phon"}, Values{"edited by a"});
  a.cursor.Requery();
  EXPECT_EQ(Current(a.cursor).phone, "edited by a");
  EXPECT_EQ(QueryRows(db_, "SELECT phon FROM PHON ORDER BY ID"),
            (std::vector<Row>{{"edited by a"}, {"5"}}));
}

// An edit that stores the values already there leaves the file's change counter where it was;
// the stamp it gives must not then hide the next write of another computer, which moves the
// counter on to where the stamp would have said.
TEST_F(HoldTest, CopyThatStoredUnchangedValuesStillSeesTheNextWriteOfAnother) {
  SharedBook a(db_), b(db_);
  a.cursor.AddNew(kAll, Values{"one", "1", "e"});
  a.cursor.Requery();
  b.cursor.Requery();
  a.cursor.MoveLast();
  a.cursor.Update(Fields{"phon"}, Values{"1"});
  b.cursor.AddNew(kAll, Values{"from b", "2", "f"});
  a.cursor.Requery();
  EXPECT_EQ(Walk(a.cursor).size(), 3u) << "a's re-read did not show b's entry";
}

}  // namespace
}  // namespace qalvenor::testing
