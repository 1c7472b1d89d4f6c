// Taking over the hold of a computer that stopped, with the shipped stale time: a holder killed,
// and one paused for good. Another process, one that waited all along and one started long after
// the holder stopped, gets in within the stale time and ten seconds more, and not before the
// stopped holder's lease can have run out. The cases run side by side, each on a folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "store/sqlite/database.h"
#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The engine's file layer without its byte-range locks, as between two computers.
constexpr const char* kNoEngineLocks = "unix-none";

// A process that takes the hold of `db` and keeps it (renewing it) until it is stopped.
class Holder {
 public:
  explicit Holder(const fs::path& db) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(ready[0]);
      sqlite::OpenOptions options;
      options.sharing = sqlite::Sharing::Shared;
      options.vfs = kNoEngineLocks;
      sqlite::Database database(db.string(), options);
      const sqlite::Hold hold(database);
      if (write(ready[1], "r", 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started) throw std::runtime_error("the holder did not take the hold");
  }
  ~Holder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void Signal(int signal) const { kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
};

// Adds an entry through a connection opened now with the shipped settings.
void WriteAfter(const fs::path& db, const std::string& name) {
  store::ConnectionOptions options = ThroughFileLayer(kNoEngineLocks);
  options.sharing = store::Sharing::Shared;
  store::Connection connection(options);
  connection.SetProvider(kProvider);
  connection.Open(Utf8(db));
  store::Recordset cursor;
  cursor.Open("PHON", connection);
  cursor.AddNew(Fields{"Name"}, Values{name});
}

TEST(TakeOverTest, StoppedHolderIsTakenOverWithinTheShippedStaleTimeAndTenSeconds) {
  const milliseconds stale(sqlite::kDefaultStaleHoldMs);
  const milliseconds latest = stale + milliseconds(10000);
  // A renewal may come up to a sixth of the stale time before the holder stops.
  const milliseconds earliest = stale - stale / 6;
  const milliseconds lateStart = stale - milliseconds(5000);

  struct Case {
    const char* what;
    int signal;
    milliseconds startAfter;  // when the process that takes over starts, after the stop
  };
  const Case cases[] = {{"killed, waiter there all along", SIGKILL, milliseconds(0)},
                        {"killed, process started later", SIGKILL, lateStart},
                        {"paused, waiter there all along", SIGSTOP, milliseconds(0)},
                        {"paused, process started later", SIGSTOP, lateStart}};
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Holder>> holders;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    CreatePhoneBook(*dirs.back() / "db1.mdb", {});
    holders.push_back(std::make_unique<Holder>(*dirs.back() / "db1.mdb"));
  }
  std::this_thread::sleep_for(milliseconds(2000));  // between two renewals
  const auto stopped = Clock::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) holders[i]->Signal(cases[i].signal);

  std::vector<std::future<milliseconds>> takers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path db = *dirs[i] / "db1.mdb";
    const milliseconds startAfter = cases[i].startAfter;
    takers.push_back(std::async(std::launch::async, [db, startAfter, stopped] {
      std::this_thread::sleep_until(stopped + startAfter);
      WriteAfter(db, "taker");
      return std::chrono::duration_cast<milliseconds>(Clock::now() - stopped);
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const milliseconds took = takers[i].get();
    std::cout << "FIGURE take-over with the shipped stale time, holder " << cases[i].what << ": "
              << took.count() << " ms after it stopped\n";
    EXPECT_LT(took, latest);
    EXPECT_GE(took, earliest);
    EXPECT_EQ(ReadPhoneBook(*dirs[i] / "db1.mdb").size(), 1u);
  }
}

}  // namespace
}  // namespace qalvenor::testing
