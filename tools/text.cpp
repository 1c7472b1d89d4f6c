#include "tools/text.h"

#include <algorithm>
#include <cstdint>

#include "tools/errors.h"

namespace qalvenor::tools {
namespace {

// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF in UTF-8.
bool IsUnicodeSpace(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.size() == 2) return b(0) == 0xC2 && b(1) == 0xA0;
  if (s.size() != 3) return false;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;
  if (b(0) == 0xE2 && b(1) == 0x80)
    return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
  if (b(0) == 0xE2 && b(1) == 0x81) return b(2) == 0x9F;
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80;
  return b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF;
}

// The length of the white space that begins the text, or 0 where none does.
std::size_t SpaceStartingAt(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r')) return 1;
  for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
    if (IsUnicodeSpace(text.substr(0, length))) return length;
  }
  return 0;
}

// The length of the well-formed sequence that starts at `at`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::size_t FirstInvalidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

std::string CharsetName(std::string_view codePage) {
  const bool number = !codePage.empty() && std::all_of(codePage.begin(), codePage.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  std::string name = number ? "CP" : "";
  name += codePage;
  return name;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

namespace {

// The length of the white space that ends at `end`, or 0 where none does.
std::size_t SpaceEndingAt(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  const char last = text[end - 1];
  if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
  for (std::size_t length = 2; length <= 3 && length <= end; ++length) {
    if (IsUnicodeSpace(text.substr(end - length, length))) return length;
  }
  return 0;
}

}  // namespace

std::string_view TrimmedSpaces(std::string_view text) {
  while (const std::size_t length = SpaceStartingAt(text)) text.remove_prefix(length);
  while (const std::size_t length = SpaceEndingAt(text, text.size())) text.remove_suffix(length);
  return text;
}

}  // namespace qalvenor::tools
