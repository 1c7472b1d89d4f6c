// The confined child that reads Access files: how each way of ending comes out, and what it may
// not do.

#include "tools/confined_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/errors.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using tools::ChildEnd;
using tools::ChildLimits;

void Say(int fd, std::string_view text) {
  [[maybe_unused]] const ssize_t wrote = write(fd, text.data(), text.size());
}

struct ChildRun {
  ChildEnd end;
  std::string output;
  std::chrono::milliseconds took;
};

ChildRun RunChild(const tools::ChildWork& work, const ChildLimits& limits = {}) {
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  run.end = tools::RunConfined(
      work, limits, [&](std::string_view bytes) { run.output.append(bytes); }, [] {});
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return run;
}

TEST(ConfinedChild, TellsHowTheChildEnded) {
  const ChildLimits tight{std::chrono::milliseconds(400), std::uint64_t{64} << 20, 1 << 20};
  struct Case {
    const char* what;
    std::function<void(int)> work;
    ChildEnd::How how;
    int code;  // -1: any ending but a clean exit
  };
  const Case cases[] = {
      {"returns", [](int fd) { Say(fd, "done"); }, ChildEnd::How::Exited, 0},
      {"exits with a status", [](int) { _exit(3); }, ChildEnd::How::Exited, 3},
      // Under AddressSanitizer its own handler takes the crash, and aborts or exits with 1.
      {"crashes", [](int) { std::raise(SIGSEGV); }, ChildEnd::How::Signalled, -1},
      {"aborts", [](int) { std::abort(); }, ChildEnd::How::Signalled, SIGABRT},
      {"loops without output",
       [](int) {
         for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       },
       ChildEnd::How::NoProgress, 0},
      {"closes its pipes and sleeps",
       [](int fd) {
         close(fd);
         close(1);
         close(2);
         for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       },
       ChildEnd::How::NoProgress, 0},
      {"grows without end",
       [](int fd) {
         std::vector<std::vector<char>> blocks;
         for (;;) {
           blocks.emplace_back(std::size_t{1} << 20, 'x');
           Say(fd, ".");  // output, so that only the memory stops it
         }
       },
       ChildEnd::How::TooMuchMemory, 0},
      {"writes without end",
       [](int fd) {
         const std::string block(4096, 'x');
         for (;;) Say(fd, block);
       },
       ChildEnd::How::TooMuchOutput, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun run = RunChild({{}, c.work}, tight);
    if (c.code < 0) {
      EXPECT_FALSE(run.end.ExitedCleanly());
    } else {
      EXPECT_EQ(run.end.how, c.how);
    }
    if (c.code >= 0 && (c.how == ChildEnd::How::Exited || c.how == ChildEnd::How::Signalled)) {
      EXPECT_EQ(run.end.code, c.code);
    }
    EXPECT_LT(run.took, std::chrono::seconds(10));
  }
  EXPECT_EQ(RunChild({{}, [](int fd) { Say(fd, "done"); }}).output, "done");
}

// Where computed values go, so that the compiler keeps the computing.
volatile std::uint64_t computed = 0;

// This thread, and the processes it starts, on the one processor it is on, for as long as it
// lives.
class OnOneProcessor {
 public:
  OnOneProcessor() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

 private:
  cpu_set_t before_{};
};

// Processes that do nothing but compute, each in a session of its own (so the scheduler shares the
// processor among them and the child alike), until they are killed.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        setsid();
        for (std::uint64_t n = 1;; n = n * 3 + 1) computed = n;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

void Compute(std::uint64_t steps) {
  std::uint64_t value = 1;
  for (std::uint64_t n = 0; n < steps; ++n) value = value * 3 + 1;
  computed = value;
}

// How many steps of Compute take `time` of this thread's processor time.
std::uint64_t StepsFor(std::chrono::milliseconds time) {
  const auto used = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  constexpr std::uint64_t kSample = 10'000'000;
  const auto start = used();
  Compute(kSample);
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(used() - start);
  return kSample * static_cast<std::uint64_t>(std::chrono::nanoseconds(time).count()) /
         static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 1));
}

// A sound read on a machine busy with other work: between two pieces of output the child computes
// for a third of the time without progress, and waits for the processor four times as long. Only
// the computing counts; a child that loops is still stopped (above).
TEST(ConfinedChild, TimeSpentWaitingForAProcessorIsNotTimeWithoutProgress) {
  const ChildLimits limits{std::chrono::milliseconds(600), std::uint64_t{64} << 20, 1 << 20};
  const OnOneProcessor pinned;
  const std::uint64_t steps = StepsFor(std::chrono::milliseconds(200));
  const BusyProcesses others(4);
  const ChildRun run = RunChild({{},
                                 [&](int fd) {
                                   for (int i = 0; i < 3; ++i) {
                                     Compute(steps);
                                     Say(fd, ".");
                                   }
                                 }},
                                limits);
  EXPECT_EQ(run.end.how, ChildEnd::How::Exited);
  EXPECT_EQ(run.end.code, 0);
  EXPECT_EQ(run.output, "...");
  // The processor was shared: the pieces came further apart than the time without progress.
  EXPECT_GT(run.took, 3 * limits.no_progress);
}

// A child made while another thread held the allocator's lock waited on it for good, and was
// stopped as a read without progress: an import into an existing phone book, whose store runs
// threads, failed so now and then with "got no further". No child is made beside another thread.
TEST(ConfinedChild, IsNotStartedWhileThisProcessRunsAnotherThread) {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread other([&] {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return done; });
  });
  try {
    RunChild({{}, [](int) {}});
    ADD_FAILURE() << "a child was started beside another thread";
  } catch (const tools::ToolError& error) {
    EXPECT_NE(std::string(error.what()).find("runs 2 threads"), std::string::npos) << error.what();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_all();
  other.join();
  EXPECT_TRUE(RunChild({{}, [](int fd) { Say(fd, "done"); }}).end.ExitedCleanly());
}

TEST(ConfinedChild, KeepsAtMost4KBOfItsStandardErrorAndCountsItsLines) {
  const ChildRun run = RunChild({{}, [](int) {
                                   for (int i = 0; i < 100'000; ++i)
                                     std::fputs("Warning: a line of libmdb's\n", stderr);
                                 }});
  EXPECT_TRUE(run.end.ExitedCleanly());
  EXPECT_EQ(run.end.errors.size(), tools::kErrorsKept);
  EXPECT_EQ(run.end.error_lines, 100'000u);
  EXPECT_EQ(run.end.error_bytes, 100'000u * 28);
}

// Each thing a damaged file might make libmdb do once it is locked down: 1 for done, 0 for
// refused. Only what was opened before (here, `opened`) may still be read.
TEST(ConfinedChild, MayNotWriteFilesNorReachOtherProcesses) {
  TempDir dir;
  const fs::path existing = dir / "existing.txt";
  WriteFile(existing, "keep me");
  const pid_t parent = getpid();
  const std::string created = (dir / "created.txt").string();
  const std::string kept = existing.string();
  int opened = -1;
  const ChildRun run = RunChild(
      {[&](int) { opened = open(kept.c_str(), O_RDONLY); },
       [&](int fd) {
         const int file = open(created.c_str(), O_WRONLY | O_CREAT, 0644);
         Say(fd, file >= 0 ? "1" : "0");
         const int update = open(kept.c_str(), O_RDWR);
         Say(fd, update >= 0 ? "1" : "0");
         Say(fd, unlink(kept.c_str()) == 0 ? "1" : "0");
         Say(fd, rename(kept.c_str(), created.c_str()) == 0 ? "1" : "0");
         Say(fd, kill(parent, SIGTERM) == 0 ? "1" : "0");
         const pid_t child = fork();
         if (child == 0) _exit(0);
         Say(fd, child > 0 ? "1" : "0");
         const int reading = open(kept.c_str(), O_RDONLY);
         Say(fd, reading >= 0 ? "1" : "0");
         char buffer[7] = {};
         Say(fd, pread(opened, buffer, sizeof buffer, 0) == 7 ? "1" : "0");  // what it is for
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execv("/bin/true", argv);
         Say(fd, "0");
       }});
  EXPECT_TRUE(run.end.ExitedCleanly()) << run.end.errors;
  EXPECT_EQ(run.output,
            "0000000"
            "1"
            "0");
  EXPECT_FALSE(fs::exists(created));
  EXPECT_EQ(FileBytes(existing), "keep me");
}

// Code that a crafted file makes run inside the reader must not reach the user's terminal (to
// type commands into the shell with TIOCSTI), read the user's files or reach the network.
TEST(ConfinedChild, CannotReachTheTerminalTheUsersFilesOrTheNetwork) {
  TempDir dir;
  const std::string secret = (dir / "secret.txt").string();
  WriteFile(secret, "a secret");
  int terminal = -1;
  bool own_session = false;
  const ChildRun run = RunChild(
      {[&](int) {
         own_session = getsid(0) == getpid();
         // A terminal it still had open from before would be the way in; open one to try it.
         const int master = posix_openpt(O_RDWR | O_NOCTTY);
         if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
           terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
         }
       },
       [&](int fd) {
         Say(fd, terminal >= 0 ? "t" : "-");
         Say(fd, own_session ? "s" : "-");
         struct Try {
           const char* what;
           bool done;
         };
         const char typed = 'x';
         const Try tries[] = {
             {"open /dev/tty", open("/dev/tty", O_RDONLY) >= 0},
             {"TIOCSTI", ioctl(terminal, TIOCSTI, &typed) == 0},
             {"open a file of the user's", open(secret.c_str(), O_RDONLY) >= 0},
             {"openat a file of the user's", openat(AT_FDCWD, secret.c_str(), O_RDONLY) >= 0},
             {"list a folder", opendir("/") != nullptr},
             {"socket", socket(AF_INET, SOCK_STREAM, 0) >= 0},
             {"socket (local)", socket(AF_UNIX, SOCK_STREAM, 0) >= 0},
             {"setsid", setsid() >= 0},
             {"prctl", prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0},
             {"setrlimit",
              [] {
                const rlimit more{1024, 1024};
                return setrlimit(RLIMIT_NOFILE, &more) == 0;
              }()},
         };
         for (const Try& t : tries) {
           if (t.done) Say(fd, std::string(" done: ") + t.what);
         }
       }});
  EXPECT_TRUE(run.end.ExitedCleanly()) << run.end.errors;
  EXPECT_EQ(run.output, "ts");
}

}  // namespace
}  // namespace qalvenor::testing
