// The confined child that reads Access files: how each way of ending comes out, and what it may
// not do.

#include "tools/confined_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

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

ChildRun RunChild(const std::function<void(int)>& work, const ChildLimits& limits = {}) {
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
    const ChildRun run = RunChild(c.work, tight);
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
  EXPECT_EQ(RunChild([](int fd) { Say(fd, "done"); }).output, "done");
}

TEST(ConfinedChild, KeepsAtMost4KBOfItsStandardErrorAndCountsItsLines) {
  const ChildRun run = RunChild([](int) {
    for (int i = 0; i < 100'000; ++i) std::fputs("Warning: a line of libmdb's\n", stderr);
  });
  EXPECT_TRUE(run.end.ExitedCleanly());
  EXPECT_EQ(run.end.errors.size(), tools::kErrorsKept);
  EXPECT_EQ(run.end.error_lines, 100'000u);
  EXPECT_EQ(run.end.error_bytes, 100'000u * 28);
}

// Each thing a damaged file might make libmdb do: 1 for done, 0 for refused.
TEST(ConfinedChild, MayNotWriteFilesNorReachOtherProcesses) {
  TempDir dir;
  const fs::path existing = dir / "existing.txt";
  WriteFile(existing, "keep me");
  const pid_t parent = getpid();
  const std::string created = (dir / "created.txt").string();
  const std::string kept = existing.string();
  const ChildRun run = RunChild([&](int fd) {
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
    Say(fd, reading >= 0 ? "1" : "0");  // reading is what it is for
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", argv);
    Say(fd, "0");
  });
  EXPECT_TRUE(run.end.ExitedCleanly()) << run.end.errors;
  EXPECT_EQ(run.output, "00000010");
  EXPECT_FALSE(fs::exists(created));
  EXPECT_EQ(FileBytes(existing), "keep me");
}

}  // namespace
}  // namespace qalvenor::testing
