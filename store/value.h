#pragma once

#include <optional>
#include <string_view>

namespace qalvenor::store {

// A field's value: text (the stored bytes, unchanged) or null. Values read from a cursor view the
// cursor's memory and stay valid until the cursor's next write, re-read or close.
using Value = std::optional<std::string_view>;

}  // namespace qalvenor::store
