// ToolProcess: the built qalvenor-db as a process of its own, started with posix_spawn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
    : out_(dir / "tool.out"), err_(dir / "tool.err") {
  std::vector<std::string> all = {QALVENOR_DB};
  all.insert(all.end(), args.begin(), args.end());
  // posix_spawn takes pointers to changeable text, ended by a null pointer. These point into
  // `all`, which must therefore not change or go away before the call.
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, QALVENOR_DB, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + std::string(QALVENOR_DB));
}

// Ends and collects a process that Wait has not collected, so that a failed test leaves neither a
// running import nor a zombie. Wait sets pid_ to -1 so that a number since given to another
// process is not killed here.
ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// To be called before Wait: afterwards pid_ is -1, which kill takes as every process it may
// signal.
void ToolProcess::Signal(int sig) const {
  kill(pid_, sig);
}

int ToolProcess::Wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the process still runs, so this looks again every 10 ms.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // For example SIGINT, signal 2, gives 130 and SIGTERM, signal 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ToolProcess::Out() const {
  return FileBytes(out_);
}

std::string ToolProcess::Err() const {
  return FileBytes(err_);
}

}  // namespace qalvenor::testing
