// Child on Windows: the program started with CreateProcessW (StartProcess), anonymous pipes as
// its standard input and output.
#include "tests/store/child.h"
#include "tests/support/windows_process.h"
// After windows.h, which these need.
#include <fcntl.h>
#include <io.h>

#include <stdexcept>
#include <utility>

namespace qalvenor::testing {
namespace {

// A pipe whose end `inherited` the child gets; the other end stays with this process.
void MakePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(&read, &write, &inherit, 0) == 0) throw std::runtime_error("pipe failed");
  // Both ends are created inheritable, then the flag is taken off the one this process keeps. A
  // child that inherited the write end of its own input would never see that input end.
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

int FdOf(HANDLE handle, int flags) {
  // Binary mode keeps "\n" from becoming "\r\n" on the way in or out. The descriptor takes over
  // the handle, so closing it with _close closes the handle too.
  return _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
}

}  // namespace

Child::Child(const std::vector<std::string>& command) {
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  MakePipe(inRead, inWrite, true);
  MakePipe(outRead, outWrite, false);
  HANDLE process = nullptr;
  try {
    process = StartProcess(command, inRead, outWrite, GetStdHandle(STD_ERROR_HANDLE));
  } catch (...) {
    // The destructor does not run when the constructor throws, so the four pipe ends are closed
    // here.
    for (HANDLE end : {inRead, inWrite, outRead, outWrite}) CloseHandle(end);
    throw;
  }
  CloseHandle(inRead);
  // With this copy of the write end open, _read in Finish would wait forever after the child
  // exits.
  CloseHandle(outWrite);
  in_ = FdOf(inWrite, _O_WRONLY);
  out_ = FdOf(outRead, _O_RDONLY);
  process_ = process;
  pid_ = static_cast<pid_t>(GetProcessId(process));
}

Child::~Child() {
  if (in_ >= 0) _close(in_);
  if (out_ >= 0) _close(out_);
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
    // TerminateProcess returns before the process is gone, so the wait is what makes sure it has
    // ended.
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
}

void Child::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (_write(in_, text.data(), static_cast<unsigned>(text.size())) !=
      static_cast<int>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

int Child::Finish() {
  // Ends the child's input before its output is read; the -1 left behind tells the destructor
  // there is nothing to close.
  _close(std::exchange(in_, -1));
  char buffer[4096];
  for (int n; (n = _read(out_, buffer, sizeof buffer)) > 0;) {
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  _close(std::exchange(out_, -1));
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  // The exit code is final only after the wait above.
  GetExitCodeProcess(process_, &code);
  CloseHandle(std::exchange(process_, nullptr));
  pid_ = -1;
  return static_cast<int>(code);
}

}  // namespace qalvenor::testing
