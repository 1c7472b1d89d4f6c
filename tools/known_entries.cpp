#include "tools/known_entries.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace qalvenor::tools {
namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::size_t kRowsBetweenChecks = 4096;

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

KnownEntries::KnownEntries(store::EntriesBefore& before, std::function<void()> check_stop)
    : before_(before), check_stop_(std::move(check_stop)), empty_(before.Empty()) {}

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

void KnownEntries::BeginBlock(std::size_t count) {
  if (WasEmpty()) return;
  const std::size_t size = std::bit_ceil(std::clamp<std::size_t>(count, 512, kBlockEntries) * 2);
  // A table as large is kept as it is (emptied); a smaller one is let go before the new one is
  // made, so that two are never held at once.
  if (slots_.size() >= size) {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    return;
  }
  std::vector<Slot>().swap(slots_);
  slots_.resize(size);
}

void KnownEntries::Expect(const EntryView& entry) {
  if (WasEmpty()) return;
  const std::uint64_t fingerprint = FingerprintOf(entry);
  SlotOf(fingerprint)->fingerprint = fingerprint;
}

void KnownEntries::Look(std::uint64_t fingerprint, std::int64_t id) noexcept {
  Slot* slot = SlotOf(fingerprint);
  if (slot->fingerprint != 0 && slot->id == 0) slot->id = id;
}

void KnownEntries::ReadBook(bool again) {
  if (WasEmpty()) return;
  std::size_t rows = 0;
  std::int64_t record[2];  // the fingerprint's bits, and the row identity
  if (fingerprints_whole_) {
    fingerprints_->Seek(0);
    while (fingerprints_->Read(record, sizeof record)) {
      if (++rows % kRowsBetweenChecks == 0) check_stop_();
      Look(static_cast<std::uint64_t>(record[0]), record[1]);
    }
    return;
  }
  if (again) fingerprints_.emplace("the entries' fingerprints");
  before_.ForEach([&](std::int64_t id, const EntryView& entry) {
    if (++rows % kRowsBetweenChecks == 0) check_stop_();
    const std::uint64_t fingerprint = FingerprintOf(entry);
    Look(fingerprint, id);
    if (!fingerprints_) return;
    record[0] = static_cast<std::int64_t>(fingerprint);
    record[1] = id;
    fingerprints_->Write(record, sizeof record);
  });
  fingerprints_whole_ = fingerprints_.has_value();
}

bool KnownEntries::HeldBefore(const EntryView& entry) {
  if (WasEmpty()) return false;
  const Slot* slot = SlotOf(FingerprintOf(entry));
  if (slot->id == 0) return false;
  if (before_.RowHolds(slot->id, entry)) return true;
  // Another entry has the same fingerprint: only the table can tell.
  return before_.AnyHolds(entry);
}

}  // namespace qalvenor::tools
