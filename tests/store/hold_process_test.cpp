// The hold between two programs, on every system: while this process holds a phone book on a
// shared folder another program's write waits and is refused, naming this computer; once it lets
// go the other program writes, and nothing is left beside the file. The folder's name is Arabic
// with spaces.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "store/sqlite/hold_file.h"
#include "tests/store/child.h"
#include "tests/support/phonebook_fixture.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

// Short, so that the other program gives up soon: it waits at least as long as a take-over of a
// hold that stopped being renewed would take.
constexpr int kStaleMs = 1200;

TEST(HoldAcrossProcesses, AnotherProgramIsRefusedWhileHeldAndWritesOnceLetGo) {
  const TempDir dir;
  const fs::path folder = dir.path() / PathFromUtf8("مجلد المكتب المشترك");
  fs::create_directory(folder);
  const fs::path book = folder / "db1.mdb";
  CreatePhoneBook(book, {{"سارة", "0551234871", "جدة"}});
  const std::vector<std::string> writeShared = {QALVENOR_CONTENDER, "write-shared",
                                                Utf8FromPath(book), std::to_string(kStaleMs)};
  {
    sqlite::HoldFile hold(sqlite::LockFileFor(Utf8FromPath(book)), kStaleMs);
    hold.Take(0);
    Child other(writeShared);
    EXPECT_EQ(other.Finish(), 3) << other.Output();
    // Windows' console streams end lines with CRLF.
    EXPECT_TRUE(other.Output().starts_with("busy " + platform::ComputerName() + "\n") ||
                other.Output().starts_with("busy " + platform::ComputerName() + "\r\n"))
        << other.Output();
    EXPECT_EQ(ReadPhoneBook(book)[0].address, "جدة");
  }
  Child other(writeShared);
  EXPECT_EQ(other.Finish(), 0) << other.Output();
  EXPECT_EQ(ReadPhoneBook(book)[0].address, "written by another program");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"db1.mdb"});
}

}  // namespace
}  // namespace qalvenor::testing
