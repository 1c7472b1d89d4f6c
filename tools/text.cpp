#include "tools/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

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

Utf8Decoder::Utf8Decoder(const std::string& charset)
    : cd_(iconv_open("UTF-8", charset.c_str())), charset_(charset) {
  if (cd_ == reinterpret_cast<iconv_t>(-1)) {
    throw ToolError("the character set " + Quoted(charset) + " is not known to this system");
  }
}

Utf8Decoder::~Utf8Decoder() {
  iconv_close(cd_);
}

bool Utf8Decoder::Fail(std::uint64_t at) {
  error_ = "the text is not valid in the character set " + Quoted(charset_) + " (at byte " +
           std::to_string(at + 1) + ")";
  return false;
}

// The input goes in pieces into an output buffer that no piece can fill, however many characters
// a byte stands for (a byte of TSCII stands for up to four): glibc's stateful converters do not
// always resume right after running out of room.
bool Utf8Decoder::Convert(std::string_view bytes, std::string& out) {
  constexpr std::size_t kPiece = 4096;
  constexpr std::size_t kLongestCut = 16;  // longer than any character of any charset
  std::vector<char> buffer(kPiece * 16 + 64);
  std::string input = std::exchange(pending_, std::string());
  input.append(bytes);
  // iconv's interface takes non-const pointers to the input it only reads.
  char* in = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    const std::size_t piece = std::min(left, kPiece);
    std::size_t pieceLeft = piece;
    char* to = buffer.data();
    std::size_t room = buffer.size();
    const std::size_t rc = iconv(cd_, &in, &pieceLeft, &to, &room);
    const int error = errno;
    out.append(buffer.data(), buffer.size() - room);
    const std::size_t taken = piece - pieceLeft;
    left -= taken;
    taken_ += taken;
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (error == EINVAL && left == pieceLeft && left < kLongestCut) {
      pending_.assign(in, left);  // cut at the end of what was given: wait for the rest
      return true;
    }
    const bool cutAtPieceEnd = error == EINVAL && left > pieceLeft;
    if (taken == 0 || !(cutAtPieceEnd || error == E2BIG)) return Fail(taken_);
  }
  return true;
}

bool Utf8Decoder::Finish(std::string& out) {
  if (!pending_.empty()) return Fail(taken_);
  std::vector<char> buffer(256);
  char* to = buffer.data();
  std::size_t room = buffer.size();
  if (iconv(cd_, nullptr, nullptr, &to, &room) == static_cast<std::size_t>(-1)) {
    return Fail(taken_);
  }
  out.append(buffer.data(), buffer.size() - room);
  return true;
}

std::string ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  Utf8Decoder decoder(charset);
  std::string out;
  if (!decoder.Convert(bytes, out) || !decoder.Finish(out)) throw ToolError(decoder.Error());
  return out;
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
