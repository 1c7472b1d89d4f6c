/*
 * Gathers what a source's reader needs to turn columns and repeated values into the fields of an
 * entry. ResolveColumns looks up each chosen column with FindColumn and throws what MissingColumn
 * builds when there is none. PhoneNumbers and NotTakenCounts each pair a list in order of arrival
 * with a hash index of positions in it, so the two must change together. PhoneNumbers and
 * AddressParts join their pieces into one text, and the Report methods pass findings to an
 * EntrySink.
 */
#include "tools/source.h"

#include <utility>

#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

std::string ListOf(std::span<const std::string> names) {
  std::string list;
  for (const std::string& name : names) {
    // The quotes make the list non-empty after the first name, even an empty one, so the separator
    // is never missed.
    if (!list.empty()) list += ", ";
    list += "\"" + name + "\"";
  }
  return list.empty() ? "none" : list;
}

// The code point that starts at `at` in well-formed UTF-8 and its length; a stray byte stands
// for itself.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as a single byte, which keeps the loop below
  // from reading past the end.
  if (length == 1 || at + length > text.size()) return {lead, 1};
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // D8 8C, 0x18 moved up six bits is 0x600, and the 0x0C of the second byte makes it U+060C.
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(at + i) & 0x3F);
  return {point, length};
}

bool IsArabicCodePoint(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
         (c >= 0x0870 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF && c != 0xFEFF);
}

}  // namespace

void PhoneNumbers::Add(std::string_view number, unsigned rank) {
  // An empty number stands only where there is no other.
  if (number.empty() && !numbers_.empty()) return;
  // The number is not empty here, so it replaces a lone empty one, whose rank goes with it.
  if (numbers_.size() == 1 && numbers_.front().text.empty()) Clear();
  if (const auto found = index_.find(number); found != index_.end()) {
    Number& known = numbers_[found->second];
    // A repeat can only improve the rank: 3 followed by 1 becomes 1, while a repeat without a rank
    // changes nothing.
    if (rank != kNoRank && (known.rank == kNoRank || rank < known.rank)) known.rank = rank;
    return;
  }
  const Number& added = numbers_.emplace_back(std::string(number), rank);
  // The key views the text held in the deque, not the caller's argument, which may be gone by the
  // next call.
  index_.emplace(added.text, numbers_.size() - 1);
  bytes_ += number.size();
}

void NotTakenCounts::Count(std::string_view column) {
  // The size of counts_ is the position a new column is about to take; for a known column the
  // stored position is kept.
  const auto [found, added] = index_.try_emplace(std::string(column), counts_.size());
  if (added) counts_.emplace_back(column, 0);
  counts_[found->second].second += 1;
}

void NotTakenCounts::Report(EntrySink& sink) const {
  for (const auto& [column, contacts] : counts_) sink.NotTaken(column, contacts);
}

std::size_t PhoneNumbers::StoredSize() const noexcept {
  // The empty case comes first because size() - 1 would wrap around. Two numbers of 10 and 12
  // bytes give 22 + 3 = 25.
  return numbers_.empty() ? 0 : bytes_ + (numbers_.size() - 1) * kPhoneSeparator.size();
}

std::size_t PhoneNumbers::Preferred() const noexcept {
  std::size_t best = 0;
  for (std::size_t i = 1; i < numbers_.size(); ++i) {
    const unsigned rank = numbers_[i].rank;
    // Any rank beats none, and the strict comparison leaves a tie to the earlier number: ranks 0,
    // 2, 1, 1 give index 2. An empty list gives 0 as well, so Stored tests for that before it uses
    // the index.
    if (rank != kNoRank && (numbers_[best].rank == kNoRank || rank < numbers_[best].rank)) {
      best = i;
    }
  }
  return best;
}

std::optional<std::string> PhoneNumbers::Stored(bool only_preferred) const {
  if (numbers_.empty()) return std::nullopt;
  const std::size_t preferred = Preferred();
  std::string stored = numbers_[preferred].text;
  if (only_preferred) return stored;
  stored.reserve(StoredSize());
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    // The preferred number already leads the text, so A, B, C with B preferred become "B / A / C".
    if (i == preferred) continue;
    stored += kPhoneSeparator;
    stored += numbers_[i].text;
  }
  return stored;
}

void PhoneNumbers::Report(EntrySink& sink) const {
  if (numbers_.size() > 1) sink.ManyPhones(numbers_.size(), Preferred() != 0);
}

bool HasArabic(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [point, length] = CodePointAt(text, at);
    if (IsArabicCodePoint(point)) return true;
    at += length;
  }
  return false;
}

void AddressParts::Add(std::string_view part) {
  if (part.empty()) return;
  const bool arabic = HasArabic(part);
  // Only the two parts that meet here decide the comma: after an Arabic part, two Latin ones are
  // still joined by ", ".
  if (!text_.empty()) text_ += arabic || last_arabic_ ? "\xD8\x8C " : ", ";
  text_ += part;
  last_arabic_ = arabic;
}

ColumnIndexes ResolveColumns(const ColumnChoice& choice, std::span<const std::string> available,
                             const std::string& source) {
  // The order of this table fixes the meaning of the positions in ColumnIndexes: 0 is the name, 1
  // the phone and 2 the address.
  const std::array<std::pair<const std::string*, std::string_view>, 3> wanted = {
      {{&choice.name, "name"}, {&choice.phone, "phone"}, {&choice.address, "address"}}};
  ColumnIndexes indexes;
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    const std::string& column = *wanted[f].first;
    if (column.empty()) continue;
    indexes[f] = FindColumn(available, column, source);
    if (!indexes[f]) throw MissingColumn(available, column, wanted[f].second, source);
  }
  return indexes;
}

std::optional<std::size_t> FindColumn(std::span<const std::string> available,
                                      std::string_view column, const std::string& source) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < available.size(); ++i) {
    if (!EqualsIgnoringCase(available[i], column)) continue;
    // The search goes on after a match so that a second one is noticed: "Name" and "NAME" count as
    // the same column.
    if (found) {
      throw ToolError(Quoted(source) + " has two columns named \"" + std::string(column) +
                      "\"; rename one of them");
    }
    found = i;
  }
  return found;
}

// Returns the error instead of throwing it, so the caller writes the throw. The field "phone"
// gives the option "--phone-column".
ToolError MissingColumn(std::span<const std::string> available, std::string_view column,
                        std::string_view field, const std::string& source, std::string_view hint) {
  const std::string option = "--" + std::string(field) + "-column";
  std::string message = Quoted(source) + " has no column \"" + std::string(column) +
                        "\" (its columns: " + ListOf(available) + "); name the " +
                        std::string(field) + " column with " + option + ", or give " + option +
                        " '' to leave that field empty (null)";
  if (!hint.empty()) message += "; " + std::string(hint);
  return ToolError(message);
}

}  // namespace qalvenor::tools
