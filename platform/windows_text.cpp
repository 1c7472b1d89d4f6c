/*
 * Converts text between UTF-8 and UTF-16, and turns Windows error codes into a kind and a message.
 * Each conversion calls the system twice: once to measure, once to fill a string of that length.
 * MessageOf passes the system's UTF-16 text through Utf8.
 */
#include "platform/windows_text.h"

namespace qalvenor::platform {

std::wstring Wide(std::string_view utf8) {
  // The system call treats a size of 0 as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The explicit size keeps a terminator out of the count: the two bytes of "é" give length 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

SystemError::Kind KindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return SystemError::Kind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return SystemError::Kind::Exists;
    case ERROR_ACCESS_DENIED:
      return SystemError::Kind::Denied;
    case ERROR_WRITE_PROTECT:
      return SystemError::Kind::ReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return SystemError::Kind::NoSpace;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return SystemError::Kind::InUse;
    default:
      return SystemError::Kind::Other;
  }
}

std::string MessageOf(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast;
  // IGNORE_INSERTS leaves marks like %1 unfilled, as no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? std::wstring_view(text, length) : std::wstring_view());
  // Only after the copy above may the system's buffer be freed.
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  // Reached when the system has no text for the code: 12345 would give "system error 12345".
  if (message.empty()) return "system error " + std::to_string(error);
  return Utf8(message);
}

}  // namespace qalvenor::platform
