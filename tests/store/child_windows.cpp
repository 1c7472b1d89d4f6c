// Child on Windows: the program started with CreateProcessW, its arguments as UTF-16 so that
// Arabic paths reach it whole, and anonymous pipes as its standard input and output.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which these need.
#include <fcntl.h>
#include <io.h>

#include <stdexcept>
#include <utility>

#include "tests/store/child.h"

namespace qalvenor::testing {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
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

// A pipe whose end `inherited` the child gets; the other end stays with this process.
void MakePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(&read, &write, &inherit, 0) == 0) throw std::runtime_error("pipe failed");
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

int FdOf(HANDLE handle, int flags) {
  return _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
}

}  // namespace

Child::Child(const std::vector<std::string>& command) {
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  MakePipe(inRead, inWrite, true);
  MakePipe(outRead, outWrite, false);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const std::wstring program = Wide(command[0]);
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  in_ = FdOf(inWrite, _O_WRONLY);
  out_ = FdOf(outRead, _O_RDONLY);
  if (started == 0) throw std::runtime_error("cannot start " + command[0]);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<pid_t>(info.dwProcessId);
}

Child::~Child() {
  if (in_ >= 0) _close(in_);
  if (out_ >= 0) _close(out_);
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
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
  _close(std::exchange(in_, -1));
  char buffer[4096];
  for (int n; (n = _read(out_, buffer, sizeof buffer)) > 0;) {
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  _close(std::exchange(out_, -1));
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(std::exchange(process_, nullptr));
  pid_ = -1;
  return static_cast<int>(code);
}

}  // namespace qalvenor::testing
