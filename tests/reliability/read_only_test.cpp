// A phone book that cannot be written (a 0444 file opened by an ordinary user, a file in a folder
// that user cannot write, an immutable file) opens and shows its entries through the store; each
// write fails as read-only, and the file and its folder stay exactly as they were.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "store/connection.h"
#include "store/error.h"
#include "store/recordset.h"
#include "tests/reliability/support.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using qalvenor::testing::Entry;

constexpr uid_t kNobody = 65534;

const std::vector<Entry> kEntries = {{"محمد علي", "07701234567", "بغداد"},
                                     {"سارة", std::nullopt, "البصرة"}};

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Opens the file through the store, reads it, runs `afterOpen`, and tries every kind of write;
// returns what went wrong, empty when everything was refused as it should be.
std::vector<std::string> TryEveryWrite(const fs::path& db,
                                       const std::function<void()>& afterOpen = {}) {
  std::vector<std::string> problems;
  store::Connection connection;
  store::Recordset cursor;
  try {
    connection.SetProvider(store::kEngineProvider);
    connection.Open(db.string(), "", "", store::adConnectUnspecified);
    cursor.Open("PHON", connection, store::adOpenStatic, store::adLockPessimistic,
                store::adCmdUnspecified);
    if (cursor.RecordCount() != kEntries.size()) problems.push_back("wrong number of entries");
    if (cursor.GetFields().Item("Name").GetValue() != kEntries[0].name) {
      problems.push_back("the first entry does not show");
    }
  } catch (const store::StoreError& e) {
    problems.push_back(std::string("the file does not open: ") + e.what());
    return problems;
  }
  if (afterOpen) afterOpen();
  const std::array<Value, 3> values = {"جديد", "0000", "مكان"};
  const std::array<std::string_view, 1> oneField = {"phon"};
  const std::array<Value, 1> oneValue = {"1111"};
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"AddNew with values", [&] { cursor.AddNew(kFieldList, values); }},
      {"Update of one field", [&] { cursor.Update(oneField, oneValue); }},
      {"Delete", [&] { cursor.Delete(); }},
      {"AddNew then Update",
       [&] {
         cursor.AddNew();
         cursor.Update();
       }},
  };
  for (const auto& [name, write] : writes) {
    try {
      cursor.MoveFirst();
      write();
      problems.push_back(name + " succeeded on a file that cannot be written");
    } catch (const store::StoreError& e) {
      if (e.kind() != store::ErrorKind::ReadOnly) {
        problems.push_back(name + " failed, but not as read-only: " + e.what());
      } else if (std::string(e.what()).find(db.string()) == std::string::npos) {
        problems.push_back(name + ": the message does not name the file: " + e.what());
      }
    }
  }
  return problems;
}

// Runs TryEveryWrite as user 65534 in a child process and returns its findings.
std::vector<std::string> TryEveryWriteAsNobody(const fs::path& db) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(3);
    }
    std::string report;
    for (const std::string& problem : TryEveryWrite(db)) report += problem + "\n";
    if (write(fds[1], report.data(), report.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  const std::string report = ReadAll(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {"the child running as user 65534 failed, status " + std::to_string(status)};
  }
  std::vector<std::string> problems;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) problems.push_back(line);
  return problems;
}

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms(0755));
    qalvenor::testing::CreatePhoneBook(db_, kEntries);
    bytes_ = qalvenor::testing::FileBytes(db_);
    listing_ = Listing(dir_.path());
  }

  // Reports the problems found, checks the file and its folder, and prints the case's figure.
  void Check(const char* what, const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    const bool unchanged = qalvenor::testing::FileBytes(db_) == bytes_;
    const bool nothingLeft = Listing(dir_.path()) == listing_;
    EXPECT_TRUE(unchanged) << "the file was changed";
    EXPECT_TRUE(nothingLeft) << "a file was left beside the phone book";
    std::cout << "FIGURE read-only, " << what << ": opened and read, "
              << (problems.empty() ? "every write refused as read-only" : "PROBLEMS found")
              << ", file " << (unchanged ? "unchanged" : "CHANGED") << ", "
              << (nothingLeft ? "no file left beside it" : "A FILE LEFT BESIDE IT") << std::endl;
  }

  static void SkipUnlessRoot(const char* why) {
    if (geteuid() != 0) GTEST_SKIP() << "SKIP: needs root " << why;
  }

  qalvenor::testing::TempDir dir_;
  fs::path db_ = dir_ / "db1.mdb";
  std::string bytes_;
  std::set<std::string> listing_;
};

TEST_F(ReadOnlyTest, FileWithMode0444OpenedByAnOrdinaryUser) {
  SkipUnlessRoot("to open the file as user 65534 (root ignores file modes)");
  fs::permissions(db_, fs::perms(0444));
  Check("0444 file, user 65534", TryEveryWriteAsNobody(db_));
}

TEST_F(ReadOnlyTest, WritableFileInAFolderTheUserCannotWrite) {
  SkipUnlessRoot("to open the file as user 65534 (root ignores folder modes)");
  ASSERT_EQ(chown(db_.c_str(), kNobody, kNobody), 0);
  fs::permissions(dir_.path(), fs::perms(0555));
  const std::vector<std::string> problems = TryEveryWriteAsNobody(db_);
  fs::permissions(dir_.path(), fs::perms(0755));
  Check("0555 folder, user 65534", problems);
}

TEST_F(ReadOnlyTest, ImmutableFileRefusesEvenRoot) {
  SkipUnlessRoot("to make the file immutable with chattr +i");
  const Immutable immutable(db_);
  if (!immutable.set()) GTEST_SKIP() << "SKIP: chattr +i is not available on " << dir_.path();
  Check("chattr +i file, root", TryEveryWrite(db_));
}

TEST_F(ReadOnlyTest, FileMadeImmutableWhileOpenIsReportedAsReadOnly) {
  SkipUnlessRoot("to make the file immutable with chattr +i");
  std::optional<Immutable> immutable;
  const std::vector<std::string> problems = TryEveryWrite(db_, [&] { immutable.emplace(db_); });
  if (!immutable->set()) GTEST_SKIP() << "SKIP: chattr +i is not available on " << dir_.path();
  // The engine keeps its journal while it cannot roll the file back; once the file can be written
  // again, the next open takes the journal away and finds the entries as they were.
  immutable.reset();
  {
    // Closed before the folder is looked at: an open phone book keeps its hold's lock file beside
    // it for a moment after each use.
    StoreBook book(db_);
    EXPECT_EQ(book.cursor.RecordCount(), kEntries.size());
  }
  Check("chattr +i after open, root", problems);
}

}  // namespace
}  // namespace qalvenor::reliability
