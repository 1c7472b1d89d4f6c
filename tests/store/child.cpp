/*
 * Runs a program as a separate process whose standard input and output are pipes held by this
 * object. The constructor starts it, Send writes lines to it, and Finish closes its input,
 * collects its output and reaps it, so no Send may follow Finish. A descriptor or process id of -1
 * means already released, which is how the destructor knows what is left to close or kill.
 */
#include "tests/store/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace qalvenor::testing {

Child::Child(const std::vector<std::string>& command) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // If the child kept its copy of this write end, its own standard input would never reach the
  // end.
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  // While this copy of the write end stayed open, the read loop in Finish would never see end of
  // file.
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + command[0]);
  }
}

Child::~Child() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

int Child::Finish() {
  // The input is closed before reading, so that a child that reads to the end of its input can
  // finish and close its output.
  close(in_);
  in_ = -1;
  char buffer[4096];
  for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) {
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_);
  out_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  // The id is reaped and may be reused, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qalvenor::testing
