// Character sets through the system's code pages: the Windows build has no iconv. Only whole
// texts are converted (a vCard's CHARSET values); reading CSV, which streams through
// Utf8Decoder, is not part of that build.
#include <windows.h>

#include <charconv>
#include <utility>

#include "tools/errors.h"
#include "tools/text.h"
#include "tools/translation.h"

namespace qalvenor::tools {
namespace {

// The number that follows `prefix` in `name` (compared without regard to case), or 0.
unsigned NumberAfter(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !EqualsIgnoringCase(name.substr(0, prefix.size()), prefix)) {
    return 0;
  }
  const std::string_view digits = name.substr(prefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// The code page of an iconv name, as far as the system has one; 0 when it is not known.
unsigned CodePageOf(std::string_view charset) {
  static constexpr std::pair<std::string_view, unsigned> kNamed[] = {
      {"UTF-8", CP_UTF8}, {"UTF8", CP_UTF8},      {"US-ASCII", 20127},  {"ASCII", 20127},
      {"LATIN1", 28591},  {"KOI8-R", 20866},      {"KOI8-U", 21866},    {"SHIFT_JIS", 932},
      {"GB2312", 936},    {"GBK", 936},           {"BIG5", 950},        {"EUC-KR", 51949},
      {"EUC-JP", 20932},  {"ISO-2022-JP", 50220}, {"MACINTOSH", 10000}, {"ARABIC", 28596},
  };
  for (const auto& [name, codePage] : kNamed) {
    if (EqualsIgnoringCase(charset, name)) return codePage;
  }
  for (const std::string_view prefix : {"CP", "WINDOWS-", "IBM"}) {
    if (const unsigned number = NumberAfter(charset, prefix)) return number;
  }
  if (const unsigned part = NumberAfter(charset, "ISO-8859-"); part >= 1 && part <= 16) {
    return 28590 + part;
  }
  return 0;
}

}  // namespace

std::string ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  const unsigned codePage = CodePageOf(charset);
  CPINFO info{};
  if (codePage == 0 || GetCPInfo(codePage, &info) == 0) {
    throw ToolError(
        Format(Tr("the character set %1 is not known to this system"), {Quoted(charset)}));
  }
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length == 0) {
    throw ToolError("the text is not valid in the character set " + Quoted(charset));
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), utf8Length, nullptr, nullptr);
  return utf8;
}

}  // namespace qalvenor::tools
