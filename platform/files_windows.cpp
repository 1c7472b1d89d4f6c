/*
 * Does the work of files.h with Win32 calls, turning paths to UTF-16 on the way in and back to
 * UTF-8 on the way out. An opened handle passes to a C runtime descriptor and then to a stream,
 * and each failed step closes whatever holds the file at that point.
 */
#include "platform/files.h"
#include "platform/windows_text.h"
// After windows.h, which these need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>

namespace qalvenor::platform {
namespace {

[[noreturn]] void Fail(DWORD error) {
  throw SystemError(KindOf(error), static_cast<int>(error), MessageOf(error));
}

// A C stream over a handle the system opened; the stream owns it from then on.
std::FILE* StreamOf(HANDLE handle, const char* mode, int flags) {
  // Once this succeeds the descriptor owns the handle, so the later failure path calls only
  // _close; CloseHandle as well would close it twice.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    Fail(ERROR_TOO_MANY_OPEN_FILES);
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    _close(fd);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

}  // namespace

std::FILE* CreateNewStream(const std::string& path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail(GetLastError());
  return StreamOf(handle, "wb", 0);
}

std::FILE* OpenUnnamedStream(const std::string& folder) {
  // A name no other file has, which the system removes as the last handle on it closes.
  std::wstring name(MAX_PATH, L'\0');
  // With 0 as its number, this call picks a free name and makes an empty file to claim it. That is
  // why the open below uses CREATE_ALWAYS, and why a failed open has to delete the file.
  if (GetTempFileNameW(Wide(folder).c_str(), L"qal", 0, name.data()) == 0) Fail(GetLastError());
  // Cuts the buffer at the terminator, dropping the unused zeros.
  name.resize(wcslen(name.c_str()));
  const HANDLE handle =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DeleteFileW(name.c_str());
    Fail(error);
  }
  return StreamOf(handle, "w+b", _O_RDWR);
}

std::string TemporaryFolder() {
  if (const wchar_t* tmpdir = _wgetenv(L"TMPDIR"); tmpdir != nullptr && *tmpdir != L'\0') {
    return Utf8(tmpdir);
  }
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // A length above the buffer's size is the size that would have been needed, not a path; the
  // current folder is used then.
  if (length == 0 || length > folder.size()) return ".";
  folder.resize(length);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Utf8(folder);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int attempt = 0;; ++attempt) {
    std::string folder = TemporaryFolder() + "\\" + prefix;
    for (const char c : RandomBytes(6)) {
      // Without the cast, a byte such as 0xA7 could be negative and index before kDigits; as 167
      // it gives 10 and 7, thus "a7".
      const auto byte = static_cast<unsigned char>(c);
      folder += kDigits[byte >> 4];
      folder += kDigits[byte & 15];
    }
    if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) return folder;
    const DWORD error = GetLastError();
    // Only a taken name is worth another try with fresh digits. Attempts count from 0, so the
    // tenth failure is thrown whatever its cause.
    if (error != ERROR_ALREADY_EXISTS || attempt == 9) Fail(error);
  }
}

bool IsTerminal(std::FILE* stream) noexcept {
  return _isatty(_fileno(stream)) != 0;
}

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Starts at 1 to skip the program's name; a failed split leaves the list empty.
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace qalvenor::platform
