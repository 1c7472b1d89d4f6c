#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/entry.h"

namespace qalvenor::tools {

// Which columns of a source hold the name, the phone number and the address. An empty name
// means the source has no such column: that field of every entry is null.
struct ColumnChoice {
  std::string name = "Name";
  std::string phone = "phon";
  std::string address = "ADDERSS";
};

// For each of name, phone and address, the index of its column among `available` (compared
// without regard to case), or none where the choice is empty. Throws ToolError naming `source`
// when a chosen column is missing or named twice.
using ColumnIndexes = std::array<std::optional<std::size_t>, 3>;
ColumnIndexes ResolveColumns(const ColumnChoice& choice, std::span<const std::string> available,
                             const std::string& source);

// Where a source's entries go, one by one, in the source's order.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // An entry and where it begins in the source: a line (CSV, vCard) or a row (Access).
  virtual void Add(const EntryView& entry, std::uint64_t place) = 0;
  // A part of the source that holds no entry, with why and where (a line or a row).
  virtual void PassOver(std::string_view reason, std::string_view where) = 0;
  // How far the reading has come: `done` of `total` units (rows or bytes).
  virtual void Reached(std::uint64_t done, std::uint64_t total) = 0;
  // Something the user should know about the source, said once.
  virtual void Note(std::string_view note) = 0;
  // `missing` of the `total` entries the source says it holds could not be read, and the user
  // asked to keep those that could.
  virtual void LeftOut(std::uint64_t missing, std::uint64_t total) = 0;
};

}  // namespace qalvenor::tools
