/*
 * Compares text by folding ASCII case without the locale, and converts paths through char8_t
 * strings.
 */
#include "util/text.h"

#include <algorithm>
#include <string>

namespace qalvenor {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Giving both ends makes texts of unequal length differ, without reading past b.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::filesystem::path PathFromUtf8(std::string_view path) {
  // Plain char would be read in the system's narrow encoding, not as UTF-8.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace qalvenor
