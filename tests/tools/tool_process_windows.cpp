// ToolProcess on Windows: the built qalvenor-db.exe started with CreateProcessW, its arguments
// given as UTF-16 so that Arabic paths reach it whole.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <utility>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// One argument as the program's command-line parser reads it back: in quotes, with the
// backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE OutputFile(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + file.string());
  return handle;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
    : out_(dir / "tool.out"), err_(dir / "tool.err") {
  const std::wstring program = Wide(QALVENOR_DB);
  std::wstring line;
  AppendQuoted(line, program);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  const HANDLE out = OutputFile(out_);
  const HANDLE err = OutputFile(err_);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
  CloseHandle(out);
  CloseHandle(err);
  if (started == 0) throw std::runtime_error("cannot start " + std::string(QALVENOR_DB));
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

ToolProcess::~ToolProcess() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
}

void ToolProcess::Signal(int) const {
  throw std::logic_error("Windows has no signals to send to a process");
}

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
