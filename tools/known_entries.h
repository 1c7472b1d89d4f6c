#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/entry.h"
#include "tools/phone_book_file.h"

namespace qalvenor::tools {

// The entries of a phone book being written to, to find an entry that is there already: a hash
// table of the fingerprints of their three fields, each with the row identity of one entry that
// has it (16 bytes a slot, at most half of them full), confirmed by reading that row. Two
// different entries of the same fingerprint are told apart by reading the table.
class KnownEntries {
 public:
  // Reads every entry the phone book holds now.
  explicit KnownEntries(PhoneBook& book);

  enum class Found { No, Before, Added };
  // Whether an entry with these three fields is there: one that was there before, or one added
  // since (through Add).
  Found Find(const EntryView& entry);
  void Add(const EntryView& entry, std::int64_t id);

 private:
  struct Slot {
    std::uint64_t fingerprint = 0;  // 0 for an empty slot
    std::int64_t id = 0;
  };
  static std::uint64_t FingerprintOf(const EntryView& entry) noexcept;
  Slot* SlotOf(std::uint64_t fingerprint) noexcept;
  void Insert(std::uint64_t fingerprint, std::int64_t id);
  void Grow();

  EntryLookup lookup_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::int64_t last_before_ = 0;  // the highest row identity there before
};

}  // namespace qalvenor::tools
