#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qalvenor::testing {

// A program run as a process of its own, with a pipe to its standard input and one from its
// standard output (posix_spawn in child.cpp, CreateProcessW in child_windows.cpp). The process is
// waited for (and killed first if still running) when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(const std::string& line);
  // Reads standard output to its end and waits for the process; returns its exit status, or -1
  // when a signal ended it.
  int Finish();
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // the process's handle
#endif
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace qalvenor::testing
