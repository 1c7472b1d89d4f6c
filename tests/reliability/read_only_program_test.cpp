// Starts the real program on a phone book it cannot write: a 0444 file opened by an ordinary
// user, a file in a folder that user cannot write, and an immutable file. The program must start
// (no start-up failure within a few seconds, still running); the store-level test shows that each
// write is then refused as read-only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "tests/reliability/program_run.h"
#include "tests/reliability/support.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using qalvenor::testing::Entry;

constexpr uid_t kNobody = 65534;
// Only the longest wait: the watch ends as soon as the program says it is ready.
constexpr auto kWatch = std::chrono::seconds(60);

class ReadOnlyProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "SKIP: needs root (to switch users or use chattr +i)";
    // A fresh folder that user 65534 can reach, holding the program and its phone book.
    fs::permissions(dir_.path(), fs::perms(0755));
    program_ = CopyProgramInto(dir_.path());
    qalvenor::testing::CreatePhoneBook(db_, {{"محمد علي", "07701234567", "بغداد"}});
    bytes_ = qalvenor::testing::FileBytes(db_);
  }

  void ExpectStarts(const char* what, const std::vector<std::string>& prefix) {
    const ProgramOutcome outcome = WatchProgram(program_, prefix, db_.string(), kWatch);
    const bool started = outcome.ready && !outcome.reported && !outcome.exited;
    EXPECT_TRUE(started) << "the program did not start on the " << what << "; stderr:\n"
                         << outcome.errors;
    EXPECT_EQ(qalvenor::testing::FileBytes(db_), bytes_) << "the file was changed";
    std::cout << "FIGURE read-only program, " << what << ": "
              << (started ? "started and read its phone book" : "DID NOT START") << ", file "
              << (qalvenor::testing::FileBytes(db_) == bytes_ ? "unchanged" : "CHANGED")
              << std::endl;
  }

  qalvenor::testing::TempDir dir_;
  fs::path db_ = dir_ / "db1.mdb";
  fs::path program_;
  std::string bytes_;
};

TEST_F(ReadOnlyProgramTest, FileWithMode0444AsUser65534) {
  const std::vector<std::string> asNobody = AsNobody();
  if (asNobody.empty()) GTEST_SKIP() << "SKIP: setpriv is not installed (package util-linux)";
  fs::permissions(db_, fs::perms(0444));
  ExpectStarts("0444 file, user 65534", asNobody);
}

TEST_F(ReadOnlyProgramTest, ReadOnlyFolderAsUser65534) {
  const std::vector<std::string> asNobody = AsNobody();
  if (asNobody.empty()) GTEST_SKIP() << "SKIP: setpriv is not installed (package util-linux)";
  ASSERT_EQ(chown(db_.c_str(), kNobody, kNobody), 0);
  fs::permissions(dir_.path(), fs::perms(0555));
  ExpectStarts("0555 folder, user 65534", asNobody);
  fs::permissions(dir_.path(), fs::perms(0755));
}

TEST_F(ReadOnlyProgramTest, ImmutableFile) {
  const Immutable immutable(db_);
  if (!immutable.set()) GTEST_SKIP() << "SKIP: chattr +i is not available on " << dir_.path();
  ExpectStarts("chattr +i file", {});
}

}  // namespace
}  // namespace qalvenor::reliability
