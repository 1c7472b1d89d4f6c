#include "tools/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "tools/errors.h"

namespace qalvenor::tools {
namespace {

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

class Converter {
 public:
  explicit Converter(const std::string& charset)
      : cd_(iconv_open("UTF-8", charset.c_str())), charset_(charset) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw ToolError("the character set " + Quoted(charset) + " is not known to this system");
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The input goes in pieces into an output buffer that no piece can fill, however many
  // characters a byte stands for (a byte of TSCII stands for up to four): glibc's stateful
  // converters do not always resume right after running out of room. A sequence cut at the end
  // of a piece is taken up again with the next; the last call flushes what the converter holds.
  std::string Convert(std::string_view bytes) {
    constexpr std::size_t kPiece = 4096;
    std::vector<char> buffer(kPiece * 16 + 64);
    std::string out;
    // iconv's interface takes non-const pointers to the input it only reads.
    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    for (;;) {
      const bool flushing = left == 0;
      const std::size_t piece = std::min(left, kPiece);
      std::size_t pieceLeft = piece;
      char* to = buffer.data();
      std::size_t room = buffer.size();
      const std::size_t rc = flushing ? iconv(cd_, nullptr, nullptr, &to, &room)
                                      : iconv(cd_, &in, &pieceLeft, &to, &room);
      const int error = errno;
      out.append(buffer.data(), buffer.size() - room);
      const std::size_t taken = piece - pieceLeft;
      left -= taken;
      if (rc != static_cast<std::size_t>(-1)) {
        if (flushing) break;
        continue;
      }
      const bool cutAtPieceEnd = error == EINVAL && left > pieceLeft;
      if (flushing || taken == 0 || !(cutAtPieceEnd || error == E2BIG)) {
        throw ToolError("the text is not valid in the character set " + Quoted(charset_) +
                        " (at byte " + std::to_string(bytes.size() - left + 1) + ")");
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
  std::string charset_;
};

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

std::string ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  Converter converter(charset);
  return converter.Convert(bytes);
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

}  // namespace qalvenor::tools
