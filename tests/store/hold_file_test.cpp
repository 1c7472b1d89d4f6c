// The hold's lock file on every system, the Windows build's too: made exclusively, renewed while
// held, taken over once its holder stopped renewing it, and gone once let go; in a folder whose
// name is Arabic with spaces.
#include "store/sqlite/hold_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "store/error.h"
#include "tests/support/phonebook_fixture.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStaleMs = 600;

class HoldFileTest : public ::testing::Test {
 protected:
  HoldFileTest() : folder_(dir_.path() / PathFromUtf8("دفتر الهاتف المشترك")) {
    fs::create_directory(folder_);
    lock_ = Utf8FromPath(folder_ / PathFromUtf8("db1.mdb.lock"));
  }

  std::string LockContent() const { return FileBytes(PathFromUtf8(lock_)); }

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
  std::string dead;
  {
    sqlite::HoldFile holder(lock_, kStaleMs);
    holder.Take(0);
    dead = LockContent();
    holder.Release();
  }
  // What a holder that died leaves: its lock file, unchanged since long ago.
  {
    std::ofstream out(PathFromUtf8(lock_), std::ios::binary);
    out << dead;
  }
  fs::last_write_time(PathFromUtf8(lock_), fs::file_time_type::clock::now() - 1h);

  sqlite::HoldFile next(lock_, kStaleMs);
  next.Take(sqlite::HoldFile::LongestTakeOverMs(kStaleMs) + 2000);
  ASSERT_TRUE(next.Taken());
  EXPECT_NE(LockContent(), dead);
  next.Confirm();
  next.Release();
  EXPECT_EQ(FolderNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qalvenor::testing
