#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "store/entry.h"
#include "store/table.h"
#include "tools/spool.h"

namespace qalvenor::tools {

// The entries a phone book held before an import began, to find those of the source that it
// holds already. The source's entries are taken a block at a time (at most kBlockEntries): the
// fingerprints of a block's three fields go into a hash table (16 bytes a slot, at most half of
// them full, so at most kTableBytes), the phone book's earlier entries are read once to find
// those fingerprints, and each match is confirmed by reading its row. So memory is bounded
// whatever the sizes of the source and of the phone book; the phone book is read once for each
// block (or, from the second block on, the fingerprints of its entries, kept in a temporary file
// at the first read: 16 bytes an entry). Entries added by the import are never compared: the
// source's own repeats are all kept.
class KnownEntries {
 public:
  static constexpr std::size_t kBlockEntries = std::size_t{1} << 21;
  static constexpr std::size_t kTableBytes = 2 * kBlockEntries * 16;

  // The entries the phone book held as the import's transaction began; `check_stop` is called
  // while they are read.
  KnownEntries(store::EntriesBefore& before, std::function<void()> check_stop);

  // Whether the phone book held no entry: then no block needs to be looked for.
  bool WasEmpty() const noexcept { return empty_; }

  // Starts a block of up to `count` entries, forgetting the last one's.
  void BeginBlock(std::size_t count);
  // An entry of the block.
  void Expect(const EntryView& entry);
  // Reads the phone book's earlier entries once, for those of the block; `again` when it will be
  // read for another block.
  void ReadBook(bool again);
  // Whether the phone book held an entry with these three fields before: for an entry of the
  // block, after ReadBook.
  bool HeldBefore(const EntryView& entry);

 private:
  struct Slot {
    std::uint64_t fingerprint = 0;  // 0 for an empty slot
    std::int64_t id = 0;            // of the first earlier entry found with it; 0 for none
  };
  static std::uint64_t FingerprintOf(const EntryView& entry) noexcept;
  Slot* SlotOf(std::uint64_t fingerprint) noexcept;

  store::EntriesBefore& before_;
  std::function<void()> check_stop_;
  std::vector<Slot> slots_;
  void Look(std::uint64_t fingerprint, std::int64_t id) noexcept;

  bool empty_;
  std::optional<TemporaryFile> fingerprints_;  // of the earlier entries, with their row identities
  bool fingerprints_whole_ = false;
};

}  // namespace qalvenor::tools
