// Kills a writing process at random moments and checks, after each kill, that the file is sound,
// that every write the store acknowledged is there, that no entry is half written, and that the
// next open through the store succeeds.
//
// QALVENOR_CRASH_KILLS sets the number of kills (default 300); QALVENOR_CRASH_SEED repeats a run's
// choices (the kills fall where the writers' speed puts them). The kills are shared among a few
// writers on files of their own, killed side by side: each kill mostly waits for the disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "store/error.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;  // kept sorted

struct Write {
  char kind = 0;  // 'A' add, 'U' edit, 'D' delete
  std::string old_token, new_token;
};

void Apply(const Write& write, Tokens& tokens) {
  if (write.kind == 'U' || write.kind == 'D') {
    const auto it = std::lower_bound(tokens.begin(), tokens.end(), write.old_token);
    if (it != tokens.end() && *it == write.old_token) tokens.erase(it);
  }
  if (write.kind == 'A' || write.kind == 'U') {
    tokens.insert(std::lower_bound(tokens.begin(), tokens.end(), write.new_token), write.new_token);
  }
}

// The writes the child acknowledged, and the one it had announced but not acknowledged when it
// was killed (which may or may not have reached the file).
struct ChildReport {
  std::vector<Write> acknowledged;
  std::optional<Write> in_flight;
};

Write ParseWrite(std::istringstream& line, char kind) {
  Write write{kind, {}, {}};
  if (kind == 'A') line >> write.new_token;
  if (kind == 'U') line >> write.old_token >> write.new_token;
  if (kind == 'D') line >> write.old_token;
  return write;
}

ChildReport ParseReport(const std::string& output) {
  ChildReport report;
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    // A line cut by the kill has no newline and was never acknowledged.
    if (lines.eof()) break;
    std::istringstream line(text);
    std::string tag;
    line >> tag;
    if (tag == "I") {
      std::string kind;
      line >> kind;
      report.in_flight = ParseWrite(line, kind[0]);
    } else {
      report.acknowledged.push_back(ParseWrite(line, tag[0]));
      report.in_flight.reset();
    }
  }
  return report;
}

std::size_t Difference(const Tokens& a, const Tokens& b) {
  Tokens diff;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
  return diff.size();
}

struct Figures {
  Figures& operator+=(const Figures& other) {
    kills += other.kills;
    mid_write += other.mid_write;
    journals += other.journals;
    acknowledged += other.acknowledged;
    lost += other.lost;
    torn += other.torn;
    failed_opens += other.failed_opens;
    bad_integrity += other.bad_integrity;
    return *this;
  }
  long kills = 0;
  long mid_write = 0;      // killed between announcing a write and acknowledging it
  long journals = 0;       // a rollback journal left beside the file by the kill
  long acknowledged = 0;   // writes acknowledged over the whole run
  long lost = 0;           // entries that differ from what the acknowledged writes imply
  long torn = 0;           // entries not written whole
  long failed_opens = 0;   // the store could not open the file after a kill
  long bad_integrity = 0;  // integrity_check said anything but "ok"
};

class CrashHarness {
 public:
  CrashHarness(fs::path db, std::uint64_t seed) : db_(std::move(db)), random_(seed) {}

  void KillOnce(long round) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = SpawnWorker(
        {"crash", db_.string(), std::to_string(random_()), "k" + std::to_string(round)}, fds[1]);
    close(fds[1]);
    // Up to a dozen writes in (none: during the open or the first write), then somewhere within
    // the next write, whatever the speed of the machine's disk.
    std::string output = AwaitAcknowledgements(fds[0], static_cast<int>(random_() % 13));
    kill(child, SIGKILL);
    output += ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself (status " << status << ") in round " << round;
    ++figures_.kills;
    Check(ParseReport(output));
  }

  const Figures& figures() const { return figures_; }

 private:
  // Reads the child's report until it has acknowledged `count` writes (or 10 s have passed),
  // then waits a random part of the time the last write took.
  std::string AwaitAcknowledgements(int fd, int count) {
    using Clock = std::chrono::steady_clock;
    std::string output;
    std::size_t scanned = 0;
    int acknowledged = 0;
    auto last = Clock::now();
    auto interval = std::chrono::microseconds(4000);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (acknowledged < count && Clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = output.find('\n', scanned)) != std::string::npos;) {
        if (output[scanned] != 'I') {
          ++acknowledged;
          const auto now = Clock::now();
          interval = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
          last = now;
        }
        scanned = end + 1;
      }
    }
    const auto range = static_cast<std::uint64_t>(interval.count()) + 1;
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % range));
    return output;
  }

  std::string KillName() const {
    return std::to_string(figures_.kills) + " of " + db_.filename().string();
  }

  void Check(const ChildReport& report) {
    for (const Write& write : report.acknowledged) Apply(write, expected_);
    figures_.acknowledged += static_cast<long>(report.acknowledged.size());
    if (report.in_flight) ++figures_.mid_write;
    std::error_code ec;
    if (fs::exists(fs::path(db_.string() + "-journal"), ec)) ++figures_.journals;

    StoredTokens stored;
    try {
      stored = ReadTokensThroughStore(db_);
    } catch (const store::StoreError& e) {
      ++figures_.failed_opens;
      ADD_FAILURE() << "the store cannot open the file after kill " << KillName() << ": "
                    << e.what();
      return;
    }
    const std::string integrity = IntegrityCheck(db_);
    if (integrity != "ok") {
      ++figures_.bad_integrity;
      ADD_FAILURE() << "integrity_check after kill " << KillName() << ": " << integrity;
    }
    figures_.torn += static_cast<long>(stored.torn);
    EXPECT_EQ(stored.torn, 0u) << "half-written entries after kill " << KillName();

    Tokens actual = std::move(stored.tokens);
    std::sort(actual.begin(), actual.end());
    Tokens applied = expected_;
    if (report.in_flight) Apply(*report.in_flight, applied);
    if (actual != expected_ && actual != applied) {
      const auto lost = std::min(Difference(actual, expected_), Difference(actual, applied));
      figures_.lost += static_cast<long>(lost);
      ADD_FAILURE() << lost << " entries differ from the acknowledged writes after kill "
                    << KillName();
    }
    expected_ = std::move(actual);
  }

  fs::path db_;
  std::mt19937_64 random_;
  Tokens expected_;
  Figures figures_;
};

TEST(CrashTest, KilledWriterLosesNoAcknowledgedWrite) {
  const long kills = EnvNumber("QALVENOR_CRASH_KILLS", 300);
  const auto seed = static_cast<std::uint64_t>(
      EnvNumber("QALVENOR_CRASH_SEED", static_cast<long>(std::random_device()() & 0x7fffffff)));
  std::cout << "crash harness: " << kills << " kills, seed " << seed << std::endl;

  constexpr long kSideBySide = 4;
  qalvenor::testing::TempDir dir;
  std::vector<CrashHarness> harnesses;
  for (long h = 0; h < kSideBySide; ++h) {
    const fs::path db = dir / ("db" + std::to_string(h) + ".mdb");
    qalvenor::testing::CreatePhoneBook(db, {});
    harnesses.emplace_back(db, seed + static_cast<std::uint64_t>(h));
  }
  std::vector<std::thread> runs;
  for (long h = 0; h < kSideBySide; ++h) {
    runs.emplace_back([&harnesses, h, kills] {
      for (long round = h; round < kills && !::testing::Test::HasFatalFailure();
           round += kSideBySide) {
        harnesses[static_cast<std::size_t>(h)].KillOnce(round);
      }
    });
  }
  for (std::thread& run : runs) run.join();

  Figures f;
  for (const CrashHarness& harness : harnesses) f += harness.figures();
  std::cout << "FIGURE crash: " << f.kills << " kills survived (" << f.mid_write
            << " in mid-write, " << f.journals << " left a journal), " << f.acknowledged
            << " acknowledged writes, " << f.lost << " acknowledged writes lost, " << f.torn
            << " torn entries, " << f.failed_opens << " failed opens, " << f.bad_integrity
            << " integrity failures" << std::endl;
  EXPECT_EQ(f.kills, kills);
  EXPECT_GT(f.acknowledged, 0);
  EXPECT_GT(f.mid_write, 0) << "no kill landed during a write: the harness proves little";
}

}  // namespace
}  // namespace qalvenor::reliability
