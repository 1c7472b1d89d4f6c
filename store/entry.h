#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qalvenor {

// The three fields of a phone book entry, in the table's order.
enum class FieldId : std::size_t { Name, Phone, Address };

inline constexpr std::size_t kFieldCount = 3;
inline constexpr std::array<FieldId, kFieldCount> kFieldIds = {FieldId::Name, FieldId::Phone,
                                                               FieldId::Address};
// The fields' names in the database, spelled as the phone book has always spelled them.
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"Name", "phon",
                                                                          "ADDERSS"};

constexpr std::size_t IndexOf(FieldId field) noexcept {
  return static_cast<std::size_t>(field);
}
constexpr std::string_view NameOf(FieldId field) noexcept {
  return kFieldNames[IndexOf(field)];
}

// A field's value: text (the stored bytes, unchanged) or null. Values read from a cursor view the
// cursor's memory and stay valid until the cursor's next write, re-read or close.
using Value = std::optional<std::string_view>;

// An entry's three fields as members, reachable by FieldId as well as by name.
template <typename T>
struct EntryOf {
  T name, phone, address;

  T& operator[](FieldId field) noexcept { return *Member(this, field); }
  const T& operator[](FieldId field) const noexcept { return *Member(this, field); }
  bool operator==(const EntryOf&) const = default;

  // The owning entry's texts as a view, valid while the entry is unchanged.
  EntryOf<Value> View() const requires std::same_as<T, std::optional<std::string>> {
    EntryOf<Value> view;
    for (const FieldId field : kFieldIds) {
      if ((*this)[field]) view[field] = *(*this)[field];
    }
    return view;
  }

  // A viewed entry's texts, copied.
  EntryOf<std::optional<std::string>> Owned() const requires std::same_as<T, Value> {
    EntryOf<std::optional<std::string>> entry;
    for (const FieldId field : kFieldIds) {
      if ((*this)[field]) entry[field] = std::string(*(*this)[field]);
    }
    return entry;
  }

 private:
  template <typename Self>
  static auto Member(Self* self, FieldId field) noexcept {
    switch (field) {
      case FieldId::Name:
        return &self->name;
      case FieldId::Phone:
        return &self->phone;
      case FieldId::Address:
        break;
    }
    return &self->address;
  }
};

// An entry viewing memory that someone else owns.
using EntryView = EntryOf<Value>;
// An entry that owns its texts.
using Entry = EntryOf<std::optional<std::string>>;

}  // namespace qalvenor
