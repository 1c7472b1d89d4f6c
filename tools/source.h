#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/entry.h"
#include "tools/errors.h"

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

// The index of the column named `column` among `available` (compared without regard to case), if
// there is one. Throws ToolError naming `source` when two columns have that name.
std::optional<std::size_t> FindColumn(std::span<const std::string> available,
                                      std::string_view column, const std::string& source);

// The failure for a column that `source` does not have, chosen for `field` ("name", "phone" or
// "address"): lists the columns it has and says how to choose another; `hint`, when given, is
// added after.
ToolError MissingColumn(std::span<const std::string> available, std::string_view column,
                        std::string_view field, const std::string& source,
                        std::string_view hint = {});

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
  // The entry given next had `count` phone numbers (more than one), stored as PhoneNumbers
  // stores them; `reordered` when the preferred one was not the first in the source.
  virtual void ManyPhones(std::size_t count, bool reordered) {
    static_cast<void>(count);
    static_cast<void>(reordered);
  }
  // A column (CSV) or property (vCard) of the source that held a value in `contacts` of them,
  // none of which went into a field; said once, after the whole source is read.
  virtual void NotTaken(std::string_view column, std::uint64_t contacts) {
    static_cast<void>(column);
    static_cast<void>(contacts);
  }
  // Throws StopRequested when the user asked the command to stop: called in loops that may run
  // long within one piece of the source.
  virtual void CheckStop() {}
};

// Counts, for each column or property of a source, the contacts in which it held a value that no
// field took; tells the sink of them in the order they were first met.
class NotTakenCounts {
 public:
  // Once per contact and column.
  void Count(std::string_view column);
  void Report(EntrySink& sink) const;

 private:
  std::vector<std::pair<std::string, std::uint64_t>> counts_;
  std::unordered_map<std::string, std::size_t> index_;
};

// How a contact's several phone numbers go into its one "phon" field.
inline constexpr std::string_view kPhoneSeparator = " / ";

// The phone numbers of one contact, in the source's order. The stored text is the preferred
// number (the one of the lowest rank, or the first where none has a rank) followed by the others
// in order, joined by kPhoneSeparator; or, where only one is kept, the preferred one alone. A
// number that repeats one of the contact's earlier numbers exactly adds nothing and is dropped.
class PhoneNumbers {
 public:
  static constexpr unsigned kNoRank = 0;  // ranks 1, 2, ... say how preferred a number is

  void Add(std::string_view number, unsigned rank);
  void Clear() noexcept {
    numbers_.clear();
    index_.clear();
    bytes_ = 0;
  }
  std::size_t Count() const noexcept { return numbers_.size(); }
  // The length of the text stored when every number is kept.
  std::size_t StoredSize() const noexcept;
  // Null when there is no number.
  std::optional<std::string> Stored(bool only_preferred) const;
  // Tells the sink of a contact with more than one number.
  void Report(EntrySink& sink) const;

 private:
  std::size_t Preferred() const noexcept;

  struct Number {
    std::string text;
    unsigned rank;
  };
  std::deque<Number> numbers_;  // whose texts stay in place, for index_ to view them
  std::unordered_map<std::string_view, std::size_t> index_;  // of each number's text
  std::size_t bytes_ = 0;
};

// Whether the text holds a letter or mark of the Arabic script.
bool HasArabic(std::string_view text);

// The parts of an address that are not empty, in order, each pair joined by "، " (the Arabic
// comma) where either of the two is Arabic and by ", " otherwise.
class AddressParts {
 public:
  void Add(std::string_view part);
  bool Empty() const noexcept { return text_.empty(); }
  const std::string& Text() const noexcept { return text_; }

 private:
  std::string text_;
  bool last_arabic_ = false;
};

}  // namespace qalvenor::tools
