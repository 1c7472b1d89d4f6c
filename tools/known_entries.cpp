#include "tools/known_entries.h"

#include <algorithm>

namespace qalvenor::tools {
namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t Mix(std::uint64_t hash, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

// Spreads the bits of FNV-1a, whose low bits alone index the table.
std::uint64_t Finalize(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

KnownEntries::KnownEntries(PhoneBook& book) : lookup_(book), slots_(1024) {
  ForEachEntry(book, [&](std::int64_t id, const EntryView& entry) {
    Insert(FingerprintOf(entry), id);
    last_before_ = std::max(last_before_, id);
  });
}

std::uint64_t KnownEntries::FingerprintOf(const EntryView& entry) noexcept {
  std::uint64_t hash = kFnvOffset;
  for (const FieldId field : kFieldIds) {
    const Value& value = entry[field];
    const unsigned char tag = value ? 1 : 0;
    hash = Mix(hash, &tag, 1);
    if (!value) continue;
    const std::uint64_t size = value->size();
    hash = Mix(hash, &size, sizeof size);
    hash = Mix(hash, value->data(), value->size());
  }
  const std::uint64_t fingerprint = Finalize(hash);
  return fingerprint == 0 ? 1 : fingerprint;
}

// The slot that holds the fingerprint, or the empty one where it would go.
KnownEntries::Slot* KnownEntries::SlotOf(std::uint64_t fingerprint) noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = fingerprint & mask;; i = (i + 1) & mask) {
    if (slots_[i].fingerprint == fingerprint || slots_[i].fingerprint == 0) return &slots_[i];
  }
}

void KnownEntries::Insert(std::uint64_t fingerprint, std::int64_t id) {
  Slot* slot = SlotOf(fingerprint);
  if (slot->fingerprint != 0) return;  // an entry of that fingerprint is known already
  *slot = {fingerprint, id};
  if (++used_ * 2 > slots_.size()) Grow();
}

void KnownEntries::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.fingerprint != 0) *SlotOf(slot.fingerprint) = slot;
  }
}

KnownEntries::Found KnownEntries::Find(const EntryView& entry) {
  const Slot* slot = SlotOf(FingerprintOf(entry));
  if (slot->fingerprint == 0) return Found::No;
  if (lookup_.RowHolds(slot->id, entry))
    return slot->id > last_before_ ? Found::Added : Found::Before;
  // Another entry has the same fingerprint: only the table can tell.
  return lookup_.AnyHolds(entry) ? Found::Before : Found::No;
}

void KnownEntries::Add(const EntryView& entry, std::int64_t id) {
  Insert(FingerprintOf(entry), id);
}

}  // namespace qalvenor::tools
