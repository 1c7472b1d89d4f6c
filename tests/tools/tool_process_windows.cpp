// ToolProcess on Windows: the built qalvenor-db.exe started with CreateProcessW (StartProcess),
// its output going to files.
#include <stdexcept>
#include <utility>

#include "tests/support/phonebook_fixture.h"
#include "tests/support/windows_process.h"
#include "tests/tools/tool_runner.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

// Makes the file empty and gives a handle that a child process can inherit, which the caller must
// close. Sharing for reading lets the file be read while the process still holds it open.
HANDLE OutputFile(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + Utf8FromPath(file));
  return handle;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
    : out_(dir / "tool.out"), err_(dir / "tool.err") {
  std::vector<std::string> command = {QALVENOR_DB};
  command.insert(command.end(), args.begin(), args.end());
  const HANDLE out = OutputFile(out_);
  const HANDLE err = OutputFile(err_);
  // These handles are closed whether or not the start succeeds; a started process writes through
  // the ones it inherited.
  try {
    process_ = StartProcess(command, INVALID_HANDLE_VALUE, out, err);
  } catch (...) {
    CloseHandle(out);
    CloseHandle(err);
    throw;
  }
  CloseHandle(out);
  CloseHandle(err);
  pid_ = static_cast<int>(GetProcessId(process_));
}

// The handle is null once Wait has seen the end. Otherwise the process is killed and waited for,
// as TerminateProcess returns before the process is gone and its files are released.
ToolProcess::~ToolProcess() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
}

void ToolProcess::Signal(int) const {
  throw std::logic_error("Windows has no signals to send to a process");
}

// When the time runs out the handle is kept, so Wait can be called again. Otherwise the exit code
// is read before the handle is closed, and the null left in its place keeps the destructor from
// closing it twice.
int ToolProcess::Wait(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return -1;  // the destructor kills it
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(std::exchange(process_, nullptr));
  pid_ = -1;
  return static_cast<int>(code);
}

std::string ToolProcess::Out() const {
  return FileBytes(out_);
}

std::string ToolProcess::Err() const {
  return FileBytes(err_);
}

}  // namespace qalvenor::testing
