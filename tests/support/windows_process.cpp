/*
 * Joins a list of arguments into one command line that the started program splits into the same
 * list again, and starts it with the caller's standard handles.
 */
#include "tests/support/windows_process.h"

#include <stdexcept>

namespace qalvenor::testing {
namespace {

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
    // One backslash before a quote becomes three: two for itself, one for the quote. Before other
    // characters backslashes stay single.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

HANDLE StartProcess(const std::vector<std::string>& command, HANDLE in, HANDLE out, HANDLE err) {
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, platform::Wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const std::wstring program = platform::Wide(command.at(0));
  // CreateProcessW may write to the command line, hence the mutable data(). With the program named
  // separately, PATH is not searched.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &info) == 0) {
    throw std::runtime_error("cannot start " + command[0]);
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

}  // namespace qalvenor::testing
