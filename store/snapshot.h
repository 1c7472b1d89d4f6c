#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "store/entry.h"

namespace qalvenor::store {

// An allocator whose resize leaves new elements uninitialised: the snapshot's buffer grows by
// exactly the bytes written into it next, and zero-filling them first (a hundred megabytes for a
// million entries) would only cost time.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  UninitializedAllocator() noexcept = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The entries of a static cursor, kept compactly for tables of millions of entries: one
// contiguous byte buffer holds each entry's three fields back to back (a varint header per field,
// 0 for null or length + 1, then the bytes), and three parallel arrays hold each entry's row
// identity, its offset in the buffer and a 16-bit fingerprint of its first field for the name
// scan (at a million entries, about 15 false matches per scan cost less than twice the memory).
// A removed entry stays as a tombstone until the next Compact, so removing one never shifts the
// others; an edited entry is written anew at the end of the buffer.
class Snapshot {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  void Reserve(std::size_t entries, std::size_t bytes);

  // Appends an entry with a row identity greater than every one held (the order of a full read),
  // with its name's fingerprint where every entry before it has one.
  void Append(std::int64_t rowid, const EntryView& entry);
  // Whether appending this entry would move the entries held in memory (a buffer grows).
  bool AppendMoves(const EntryView& entry) const noexcept;
  // Puts an entry in its place in rowid order and returns its index; replaces one with that rowid.
  std::size_t Put(std::int64_t rowid, const EntryView& entry);
  void Remove(std::size_t index);

  std::size_t Slots() const noexcept { return rowids_.size(); }  // tombstones included
  std::size_t Live() const noexcept { return live_; }
  bool IsLive(std::size_t index) const noexcept { return offsets_[index] != kRemoved; }
  std::int64_t RowId(std::size_t index) const noexcept { return rowids_.data()[index]; }
  Value Get(std::size_t index, FieldId field) const;
  EntryView GetEntry(std::size_t index) const;

  // The live entry at or after `from` (npos when none), and before `before` (npos when none).
  std::size_t NextLive(std::size_t from) const noexcept;
  std::size_t PrevLive(std::size_t before) const noexcept;
  // The index holding this rowid, live or removed, or npos.
  std::size_t Find(std::int64_t rowid) const noexcept;

  // The first live entry at or after `from` whose first field holds exactly `text`, or npos.
  std::size_t ScanFirstField(std::size_t from, std::string_view text);
  // The same for any field, without the fingerprint.
  std::size_t ScanField(std::size_t from, FieldId field, std::string_view text);
  // The same among the entries before `to` only, for a snapshot that another thread appends to
  // meanwhile: it reads nothing of the entries from `to` on, and none of the arrays' sizes, so
  // that thread's appends that do not move the entries (AppendMoves) may run alongside. The first
  // `to` entries must have their fingerprints, as appending to an empty snapshot gives them.
  std::size_t ScanBefore(std::size_t from, std::size_t to, FieldId field,
                         std::string_view text) const noexcept;

  // Whether tombstones or dead bytes have grown enough to be worth a Compact.
  bool WorthCompacting() const noexcept;
  // Drops tombstones and dead bytes; indexes change, row identities stay.
  void Compact();

  std::size_t BufferBytes() const noexcept { return buffer_.size(); }

  // Makes the fingerprints of the names that have none yet; a scan makes them too where needed.
  void FingerprintAll();

  using Key = std::uint16_t;
  static Key Fingerprint(std::string_view text) noexcept;

 private:
  static constexpr std::uint64_t kRemoved = UINT64_MAX;
  static constexpr Key kNoMatch = 0;  // fingerprint of a null field or a tombstone

  std::uint64_t AppendBytes(const EntryView& entry);
  static std::size_t EncodedBytes(const EntryView& entry) noexcept;
  // The field of the entry whose bytes begin at `entry`.
  static Value FieldAt(const char* entry, FieldId field) noexcept;
  std::size_t EntryBytes(std::uint64_t offset) const noexcept;

  std::vector<char, UninitializedAllocator<char>> buffer_;
  std::vector<std::int64_t> rowids_;
  std::vector<std::uint64_t> offsets_;

  std::vector<Key> keys_;  // of the first keys_.size() entries; the rest on demand
  std::size_t live_ = 0;
  std::size_t dead_bytes_ = 0;
};

}  // namespace qalvenor::store
