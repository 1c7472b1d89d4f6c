#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.h"

namespace qalvenor::tools {

// UTF-8's byte order mark, which some programs put at the start of the text files they write.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos when the whole text is well-formed.
std::size_t FirstInvalidUtf8(std::string_view text);

// The text converted from `charset` (an iconv name such as "CP1256") to UTF-8. Throws ToolError
// when the charset is unknown or the bytes are not text in it.
std::string ConvertToUtf8(std::string_view bytes, const std::string& charset);

// Text in a character set, turned into UTF-8 as it streams by, a piece at a time: a character
// cut at the end of one piece is taken up again with the next.
class Utf8Decoder {
 public:
  // Throws ToolError when the charset is not known.
  explicit Utf8Decoder(const std::string& charset);
  ~Utf8Decoder();
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // Appends the UTF-8 of `bytes` to `out`. Gives false, with `out` holding what came before the
  // fault, when the bytes are not text in the charset (Error says where).
  bool Convert(std::string_view bytes, std::string& out);
  // Ends the text; gives false when it ends inside a character.
  bool Finish(std::string& out);
  const std::string& Error() const noexcept { return error_; }

 private:
  bool Fail(std::uint64_t at);

  void* cd_;
  std::string charset_;
  std::string pending_;  // the start of a character cut at the end of the last piece
  std::uint64_t taken_ = 0;
  std::string error_;
};

// The iconv name of a code page given as a number ("1256" gives "CP1256") or as a name.
std::string CharsetName(std::string_view codePage);

// The text without the white space at its start and end: ASCII white space and the Unicode
// spaces (among them the no-break spaces U+00A0, U+2007 and U+202F, and U+FEFF).
std::string_view TrimmedSpaces(std::string_view text);

// A path or name in single quotes, for messages.
std::string Quoted(std::string_view text);

}  // namespace qalvenor::tools
