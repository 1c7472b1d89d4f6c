#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.h"

namespace qalvenor::tools {

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos when the whole text is well-formed.
std::size_t FirstInvalidUtf8(std::string_view text);

// The text converted from `charset` (an iconv name such as "CP1256") to UTF-8. Throws ToolError
// when the charset is unknown or the bytes are not text in it.
std::string ConvertToUtf8(std::string_view bytes, const std::string& charset);

// The iconv name of a code page given as a number ("1256" gives "CP1256") or as a name.
std::string CharsetName(std::string_view codePage);

// A path or name in single quotes, for messages.
std::string Quoted(std::string_view text);

}  // namespace qalvenor::tools
