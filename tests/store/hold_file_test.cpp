// The hold's lock file on every system, the Windows build's too: made exclusively, renewed while
// held, taken over once its holder stopped renewing it, and gone once let go, also where the
// folder refused for a while to remove it once moved aside; in a folder whose name is Arabic
// with spaces.
#include "store/sqlite/hold_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/platform.h"
#include "store/error.h"
#include "tests/support/phonebook_fixture.h"
#include "util/text.h"

namespace qalvenor::platform {

// How the tests name a kind of refusal.
static void PrintTo(SystemError::Kind kind, std::ostream* out) {
  switch (kind) {
    case SystemError::Kind::InUse:
      *out << "InUse";
      break;
    case SystemError::Kind::Denied:
      *out << "Denied";
      break;
    default:
      *out << "Other";
      break;
  }
}

}  // namespace qalvenor::platform

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough that a renewal (every sixth of it) is never so late on a loaded machine that the
// lease (half of it) runs out: at 600 ms, a renewing thread held up for more than 200 ms under
// ThreadSanitizer on two busy processors let the first test's lease run out.
constexpr int kStaleMs = 1500;

class HoldFileTest : public ::testing::Test {
 protected:
  HoldFileTest() : folder_(dir_.path() / PathFromUtf8("دفتر الهاتف المشترك")) {
    fs::create_directory(folder_);
    lock_ = Utf8FromPath(folder_ / PathFromUtf8("db1.mdb.lock"));
  }

  std::string LockContent() const { return FileBytes(PathFromUtf8(lock_)); }

  // What a holder that died leaves: its lock file, unchanged since long ago; its content.
  std::string LeaveDeadHolderLock() const {
    std::string dead;
    {
      sqlite::HoldFile holder(lock_, kStaleMs);
      holder.Take(0);
      dead = LockContent();
      holder.Release();
    }
    {
      std::ofstream out(PathFromUtf8(lock_), std::ios::binary);
      out << dead;
    }
    fs::last_write_time(PathFromUtf8(lock_), fs::file_time_type::clock::now() - 1h);
    return dead;
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(Utf8FromPath(entry.path().filename()));
    }
    return names;
  }

  TempDir dir_;
  fs::path folder_;
  std::string lock_;
};

TEST_F(HoldFileTest, MadeExclusivelyRenewedWhileHeldRefusedToAnotherAndGoneWhenLetGo) {
  sqlite::HoldFile first(lock_, kStaleMs);
  first.Take(0);
  ASSERT_TRUE(first.Taken());
  EXPECT_TRUE(first.Valid());
  const std::string taken = LockContent();
  EXPECT_NE(taken.find(platform::ComputerName()), std::string::npos) << taken;

  sqlite::HoldFile second(lock_, kStaleMs);
  try {
    second.Take(150);
    FAIL() << "a second holder took a hold that is held and renewed";
  } catch (const store::Failure& failure) {
    EXPECT_EQ(failure.kind(), store::ErrorKind::Busy) << failure.what();
  }
  EXPECT_FALSE(second.Taken());

  // Renewed every sixth of the stale time: the content moves on and the lease runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStaleMs));
  EXPECT_NE(LockContent(), taken);
  EXPECT_TRUE(first.Valid());
  first.Confirm();

  first.Release();
  EXPECT_FALSE(first.Taken());
  EXPECT_EQ(FolderNames(), std::vector<std::string>{});
}

TEST_F(HoldFileTest, HoldWhoseHolderStoppedRenewingIsTakenOverAndLeftBehindByNothing) {
  const std::string dead = LeaveDeadHolderLock();
  sqlite::HoldFile next(lock_, kStaleMs);
  next.Take(sqlite::HoldFile::LongestTakeOverMs(kStaleMs) + 2000);
  ASSERT_TRUE(next.Taken());
  EXPECT_NE(LockContent(), dead);
  next.Confirm();
  next.Release();
  EXPECT_EQ(FolderNames(), std::vector<std::string>{});
}

// A folder that refuses to remove lock files moved aside, as many times as it is told to, each
// time with a refusal of the kind given (as a share may while its server still counts a handle on
// one), and removes them as the platform does otherwise.
class RefusingRemovals {
 public:
  explicit RefusingRemovals(platform::SystemError::Kind kind) : kind_(kind) {}

  sqlite::LockIo Io() const {
    sqlite::LockIo io = sqlite::LockIo::For(false);
    io.remove_aside = [kind = kind_, refusals = refusals_](const std::string& path,
                                                           int patienceMs) {
      if (*refusals > 0) {
        --*refusals;
        throw platform::SystemError(kind, 0, "removing '" + path + "': refused by the test");
      }
      return platform::Remove(path, patienceMs);
    };
    return io;
  }
  void Refuse(bool refuse) { *refusals_ = refuse ? 1'000'000 : 0; }
  void RefuseOnce() { *refusals_ = 1; }

 private:
  platform::SystemError::Kind kind_;
  std::shared_ptr<std::atomic<int>> refusals_ = std::make_shared<std::atomic<int>>(1'000'000);
};

class HoldFileLeftAsideTest : public HoldFileTest,
                              public ::testing::WithParamInterface<platform::SystemError::Kind> {
 protected:
  HoldFileLeftAsideTest() {
    // What another process moved aside and has not removed yet: never this one's to remove.
    std::ofstream(folder_ / kOthers) << "another's";
  }

  // The lock files moved aside that are beside the phone book, another process's left out.
  std::size_t MovedAside() const {
    std::size_t count = 0;
    for (const std::string& name : FolderNames()) {
      if (name.rfind("db1.mdb.lock.", 0) == 0 && name != kOthers) ++count;
    }
    return count;
  }

  void ExpectOnly(std::vector<std::string> names) const {
    names.push_back(kOthers);
    std::vector<std::string> found = FolderNames();
    std::sort(names.begin(), names.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  static constexpr const char* kOthers = "db1.mdb.lock.0123456789abcdef0123456789abcdef";
  RefusingRemovals folder_refuses_{GetParam()};
};

TEST_P(HoldFileLeftAsideTest, LockFileMovedAsideAndRefusedIsRemovedAtTheNextLetGoTakeOrClose) {
  {
    sqlite::HoldFile hold(lock_, kStaleMs, folder_refuses_.Io());
    hold.Take(0);
    hold.Release();
    EXPECT_EQ(MovedAside(), 1u) << "the refused removal left the lock file moved aside";

    hold.Take(0);
    EXPECT_EQ(MovedAside(), 1u) << "still refused at the take";
    folder_refuses_.Refuse(false);
    hold.Release();
    ExpectOnly({});  // at the next let-go

    folder_refuses_.Refuse(true);
    hold.Take(0);
    hold.Release();
    EXPECT_EQ(MovedAside(), 1u);
    folder_refuses_.Refuse(false);
    hold.Take(0);
    ExpectOnly({"db1.mdb.lock"});  // at the next take
    hold.Release();
    ExpectOnly({});

    folder_refuses_.Refuse(true);
    hold.Take(0);
    hold.Release();
    EXPECT_EQ(MovedAside(), 1u);
    folder_refuses_.Refuse(false);
  }
  ExpectOnly({});  // when the hold object ends with the connection
}

TEST_P(HoldFileLeftAsideTest, StaleLockFileMovedAsideAndRefusedIsRemovedWhenTheNewHolderLetsGo) {
  LeaveDeadHolderLock();
  sqlite::HoldFile next(lock_, kStaleMs, folder_refuses_.Io());
  next.Take(sqlite::HoldFile::LongestTakeOverMs(kStaleMs) + 2000);
  ASSERT_TRUE(next.Taken());
  EXPECT_EQ(MovedAside(), 1u) << "the refused removal left the stale lock file moved aside";
  folder_refuses_.Refuse(false);
  next.Release();
  ExpectOnly({});
}

// A refusal other than "in use" may pass in a moment, and is tried once more before the hold
// goes on; one "in use" was already tried again for a while (platform::Remove).
TEST_F(HoldFileTest, LockFileMovedAsideAndRefusedOnceOtherwiseThanInUseIsRemovedAtOnce) {
  for (const auto kind :
       {platform::SystemError::Kind::Denied, platform::SystemError::Kind::Other}) {
    RefusingRemovals refusals(kind);
    refusals.RefuseOnce();
    sqlite::HoldFile hold(lock_, kStaleMs, refusals.Io());
    hold.Take(0);
    hold.Release();
    EXPECT_EQ(FolderNames(), std::vector<std::string>{}) << ::testing::PrintToString(kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, HoldFileLeftAsideTest,
                         ::testing::Values(platform::SystemError::Kind::InUse,
                                           platform::SystemError::Kind::Denied,
                                           platform::SystemError::Kind::Other),
                         [](const ::testing::TestParamInfo<platform::SystemError::Kind>& tried) {
                           return ::testing::PrintToString(tried.param);
                         });

}  // namespace
}  // namespace qalvenor::testing
