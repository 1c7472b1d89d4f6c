#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/entry.h"

namespace qalvenor::reliability {

// Entries written by the reliability tests carry one token in all three fields, each field with a
// filler derived from the token, so an entry whose fields come from different writes (or whose
// bytes were cut) is told apart from one that was written whole.
Entry TokenEntry(std::string_view token);

// The token of an entry read back, or nullopt when the entry is not exactly TokenEntry(token) of
// any token (a torn or foreign entry).
std::optional<std::string> TokenOf(const EntryView& fields);

}  // namespace qalvenor::reliability
