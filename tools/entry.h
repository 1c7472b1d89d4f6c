#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qalvenor::tools {

// A field as stored: text (its bytes, unchanged) or null.
using FieldView = std::optional<std::string_view>;

// The three fields of a phone book entry, viewing memory that someone else owns.
struct EntryView {
  FieldView name, phone, address;
};

// An entry that owns its texts.
struct Entry {
  std::optional<std::string> name, phone, address;

  EntryView View() const {
    return {name ? FieldView(*name) : std::nullopt, phone ? FieldView(*phone) : std::nullopt,
            address ? FieldView(*address) : std::nullopt};
  }
  bool operator==(const Entry&) const = default;
};

}  // namespace qalvenor::tools
