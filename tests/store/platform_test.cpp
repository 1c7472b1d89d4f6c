// The platform layer that the hold rests on, as each system's implementation must behave: what is
// expected in normal work (a name taken, a file gone) is a result, not a failure.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

using platform::Cache;
using platform::Flush;

// Both passes use the same two names, so each must end with neither file left, or the next pass
// would fail its opening check that overwriting a missing file returns false.
TEST(PlatformTest, FilesAreMadeWrittenReadRenamedAndRemovedOnlyAsTold) {
  TempDir dir;
  const std::string file = Utf8(dir / "lock");
  const std::string other = Utf8(dir / "aside");
  for (const Flush flush : {Flush::ToDisk, Flush::No}) {
    SCOPED_TRACE(flush == Flush::ToDisk ? "flushed" : "not flushed");
    EXPECT_FALSE(platform::OverwriteExisting(file, "x", flush)) << "made a file to overwrite";
    EXPECT_FALSE(platform::Exists(file));
    EXPECT_TRUE(platform::CreateExclusively(file, "first content", flush));
    EXPECT_FALSE(platform::CreateExclusively(file, "second", flush)) << "the name was taken";
    for (const Cache cache : {Cache::Use, Cache::Bypass}) {
      EXPECT_EQ(platform::ReadFile(file, 100, cache), "first content");
      // The second argument caps the bytes returned: 5 of the 13 stored give "first", and a limit
      // of 100 gives the whole file.
      EXPECT_EQ(platform::ReadFile(file, 5, cache), "first");
    }
    // Overwriting replaces bytes from the start and does not truncate: 5 new bytes leave the other
    // 8, " content", in place.
    EXPECT_TRUE(platform::OverwriteExisting(file, "FIRST", flush));
    EXPECT_EQ(platform::ReadFile(file, 100, Cache::Bypass), "FIRST content") << "kept its length";
    EXPECT_TRUE(platform::Rename(file, other));
    EXPECT_FALSE(platform::Rename(file, other)) << "renamed a file that is gone";
    // A missing file reads as nullopt, which keeps it distinct from an empty one.
    EXPECT_EQ(platform::ReadFile(file, 100, Cache::Bypass), std::nullopt);
    EXPECT_EQ(platform::ModificationTimeNs(file), std::nullopt);
    EXPECT_TRUE(platform::Remove(other));
    EXPECT_FALSE(platform::Remove(other));
    platform::WriteFile(file, "whole", flush);
    // The shorter second text shows that the old content is dropped; written in place over "whole"
    // it would read "newle".
    platform::WriteFile(file, "new", flush);
    EXPECT_EQ(platform::ReadFile(file, 100, Cache::Use), "new") << "not emptied first";
    EXPECT_TRUE(platform::Remove(file));
  }
  EXPECT_EQ(DirectoryListing(dir.path()), std::vector<std::string>{});
}

TEST(PlatformTest, ModificationTimesComeFromTheFileSystemAndMoveOnWithAWrite) {
  TempDir dir;
  const std::string file = Utf8(dir / "f");
  platform::WriteFile(file, "a");
  const auto first = platform::ModificationTimeNs(file);
  ASSERT_TRUE(first);
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A minute's tolerance allows for clock differences yet catches a wrong epoch, such as 1601,
  // which would be centuries off.
  EXPECT_LT(std::abs(wall - *first), std::int64_t{60} * 1'000'000'000) << "not since 1970 UTC";
  // File systems may stamp times in coarse steps, so without a pause both writes could carry the
  // same time and the strict comparison would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(platform::OverwriteExisting(file, "b"));
  EXPECT_GT(*platform::ModificationTimeNs(file), *first);
}

TEST(PlatformTest, ThisComputerAndProcess) {
  EXPECT_EQ(platform::RandomBytes(16).size(), 16u);
  EXPECT_NE(platform::RandomBytes(16), platform::RandomBytes(16));
  EXPECT_FALSE(platform::ComputerName().empty());
  EXPECT_TRUE(platform::ProcessRuns(platform::ProcessId()));
  // On POSIX, signalling process 0 addresses the caller's own group and can succeed, so zero needs
  // its own answer.
  EXPECT_FALSE(platform::ProcessRuns(0));
  const std::int64_t before = platform::BootClockNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(platform::BootClockNs() - before, 5'000'000);
  TempDir dir;
  EXPECT_EQ(platform::KindOfFileSystem(Utf8(dir.path())), platform::FileSystemKind::Local);
  // A path that cannot be examined counts as Shared, not Local, and raises no error.
  EXPECT_EQ(platform::KindOfFileSystem(Utf8(dir / "missing" / "file")),
            platform::FileSystemKind::Shared);
}

}  // namespace
}  // namespace qalvenor::testing
