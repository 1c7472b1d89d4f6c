/*
 * Runs the real program as a child process and judges its start-up from what it writes on standard
 * error. WatchProgram forks, the child replaces itself through ExecProgram, and the parent
 * collects the pipe's text until a line match, end of file or the deadline. It then reaps the
 * child, killing it first if it is still running.
 */
#include "tests/reliability/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace qalvenor::reliability {

namespace fs = std::filesystem;

fs::path CopyProgramInto(const fs::path& dir) {
  const fs::path copy = dir / "qalvenor";
  fs::copy_file(QALVENOR_PROGRAM, copy, fs::copy_options::overwrite_existing);
  // Mode 0755 lets a user other than the owner run the copy, as the AsNobody prefix requires.
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

namespace {

[[noreturn]] void ExecProgram(const fs::path& program, const std::vector<std::string>& prefix,
                              int errorFd) {
  std::vector<std::string> args = prefix;
  args.push_back(program.string());
  std::vector<char*> argv;
  // These pointers point into the strings of args, so args must not change from here to execvp.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(devNull, STDOUT_FILENO) < 0 ||
      dup2(errorFd, STDERR_FILENO) < 0 || chdir("/") != 0) {
    _exit(126);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  execvp(argv[0], argv.data());
  _exit(127);
}

// The line the program writes once its phone book is open and read whole.
constexpr std::string_view kReadyLine = "qalvenor: ready";

// Counts the ready line only at the start of a line: "x qalvenor: ready" does not match,
// "x\nqalvenor: ready" does.
bool SaysReady(const std::string& errors) {
  for (std::size_t at = errors.find(kReadyLine); at != std::string::npos;
       at = errors.find(kReadyLine, at + 1)) {
    if (at == 0 || errors[at - 1] == '\n') return true;
  }
  return false;
}

// Whether a finished line of the output names the file.
bool NamesFile(const std::string& errors, const std::string& file) {
  // A read can end in the middle of a line, so text after the last newline waits for a later read.
  const std::size_t lastLineEnd = errors.rfind('\n');
  return lastLineEnd != std::string::npos &&
         errors.substr(0, lastLineEnd).find(file) != std::string::npos;
}

}  // namespace

ProgramOutcome WatchProgram(const fs::path& program, const std::vector<std::string>& prefix,
                            const std::string& watchFor, std::chrono::milliseconds wait) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {false, false, true, -1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) ExecProgram(program, prefix, fds[1]);
  // The parent must drop its write end, or read would never see end of file when the child's
  // standard error closes.
  close(fds[1]);

  ProgramOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool open = true;
  while (open && !outcome.reported && !outcome.ready &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fds[0], POLLIN, 0};
    // The 50 ms limit lets a silent program still meet the deadline. A hang-up also wakes poll;
    // read then returns 0 and ends the loop.
    if (poll(&readable, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) outcome.errors.append(buffer, static_cast<std::size_t>(n));
      open = n > 0;
    }
    outcome.reported = NamesFile(outcome.errors, watchFor);
    outcome.ready = SaysReady(outcome.errors);
  }
  close(fds[0]);

  // Standard error closed means the program is ending: give it a moment to do so.
  const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(open ? 0 : 5);
  int status = 0;
  do {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      outcome.exited = true;
      outcome.status = status;
      return outcome;
    }
    usleep(20000);
  } while (std::chrono::steady_clock::now() < grace);
  // The second waitpid reaps the killed child; exited stays false and status stays 0.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return outcome;
}

std::vector<std::string> AsNobody() {
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

}  // namespace qalvenor::reliability
