// Character sets through iconv. The Windows build converts through the system's code pages
// instead (charset_windows.cpp).
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "tools/errors.h"
#include "tools/text.h"
#include "tools/translation.h"

namespace qalvenor::tools {

Utf8Decoder::Utf8Decoder(const std::string& charset)
    : cd_(iconv_open("UTF-8", charset.c_str())), charset_(charset) {
  if (cd_ == reinterpret_cast<iconv_t>(-1)) {
    throw ToolError(
        Format(Tr("the character set %1 is not known to this system"), {Quoted(charset)}));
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

}  // namespace qalvenor::tools
