#include "store/snapshot.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace qalvenor::store {
namespace {

std::size_t PutVarint(char* out, std::uint64_t v) {
  std::size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<char>(v);
  return n;
}

std::size_t VarintSize(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

std::uint64_t GetVarint(const char*& p) {
  std::uint64_t v = 0;
  int shift = 0;
  for (;;) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return v;
    shift += 7;
  }
}

// The header of one field: 0 for null, otherwise its length + 1.
std::uint64_t HeaderOf(const Value& value) {
  return value ? value->size() + 1 : 0;
}

bool Holds(const Value& value, std::string_view text) {
  return value && value->size() == text.size() &&
         (text.empty() || std::memcmp(value->data(), text.data(), text.size()) == 0);
}

}  // namespace

Snapshot::Key Snapshot::Fingerprint(std::string_view text) noexcept {
  // A multiply-xorshift hash eight bytes at a time, seeded with the length; never kNoMatch.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (text.size() * 0xff51afd7ed558ccdULL);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    // The last bytes in one eight-byte load where the text is that long, without those already
    // taken: copying just the tail into a word stalls the load that reads the word back.
    const std::size_t rest = text.size() - i;
    std::uint64_t w = 0;
    if (text.size() >= 8) {
      std::memcpy(&w, text.data() + text.size() - 8, 8);
      w >>= 8 * (8 - rest);
    } else {
      for (std::size_t j = 0; j < rest; ++j) {
        w |= std::uint64_t{static_cast<unsigned char>(text[i + j])} << (8 * j);
      }
    }
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
  }
  h ^= h >> 32;
  h ^= h >> 16;
  const auto key = static_cast<Key>(h);
  return key == kNoMatch ? 1 : key;
}

void Snapshot::Reserve(std::size_t entries, std::size_t bytes) {
  buffer_.reserve(bytes);
  rowids_.reserve(entries);
  offsets_.reserve(entries);
  keys_.reserve(entries);
}

std::size_t Snapshot::EncodedBytes(const EntryView& entry) noexcept {
  std::size_t size = 0;
  for (const FieldId f : kFieldIds) {
    size += VarintSize(HeaderOf(entry[f])) + (entry[f] ? entry[f]->size() : 0);
  }
  return size;
}

std::uint64_t Snapshot::AppendBytes(const EntryView& entry) {
  // The exact size first, so the buffer grows once, by what is written into it.
  const std::size_t size = EncodedBytes(entry);
  const std::size_t start = buffer_.size();
  buffer_.resize(start + size);
  char* out = buffer_.data() + start;
  for (const FieldId f : kFieldIds) {
    const Value& v = entry[f];
    out += PutVarint(out, HeaderOf(v));
    if (v && !v->empty()) {
      std::memcpy(out, v->data(), v->size());
      out += v->size();
    }
  }
  return start;
}

std::size_t Snapshot::EntryBytes(std::uint64_t offset) const noexcept {
  const char* start = buffer_.data() + offset;
  const char* p = start;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const std::uint64_t header = GetVarint(p);
    if (header > 0) p += header - 1;
  }
  return static_cast<std::size_t>(p - start);
}

void Snapshot::Append(std::int64_t rowid, const EntryView& entry) {
  // Made here rather than in a pass at the end: the name is at hand, and a scan of the entries
  // appended so far needs them.
  if (keys_.size() == rowids_.size()) {
    keys_.push_back(entry.name ? Fingerprint(*entry.name) : kNoMatch);
  }
  offsets_.push_back(AppendBytes(entry));
  rowids_.push_back(rowid);
  ++live_;
}

bool Snapshot::AppendMoves(const EntryView& entry) const noexcept {
  const auto full = [](const auto& array) { return array.size() == array.capacity(); };
  return full(rowids_) || full(offsets_) || (keys_.size() == rowids_.size() && full(keys_)) ||
         buffer_.capacity() - buffer_.size() < EncodedBytes(entry);
}

std::size_t Snapshot::Put(std::int64_t rowid, const EntryView& entry) {
  const auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
  const auto index = static_cast<std::size_t>(it - rowids_.begin());
  if (it == rowids_.end()) {
    Append(rowid, entry);
    return index;
  }
  const std::uint64_t offset = AppendBytes(entry);
  const Key key = entry.name ? Fingerprint(*entry.name) : kNoMatch;
  if (*it == rowid) {
    if (IsLive(index)) {
      dead_bytes_ += EntryBytes(offsets_[index]);
    } else {
      ++live_;
    }
    offsets_[index] = offset;
    if (index < keys_.size()) keys_[index] = key;
    return index;
  }
  // A row identity below the highest held: rare (another tool chose it), so a shift is fine.
  const auto at = static_cast<std::ptrdiff_t>(index);
  rowids_.insert(it, rowid);
  offsets_.insert(offsets_.begin() + at, offset);
  if (index < keys_.size()) keys_.insert(keys_.begin() + at, key);
  ++live_;
  return index;
}

void Snapshot::Remove(std::size_t index) {
  if (!IsLive(index)) return;
  dead_bytes_ += EntryBytes(offsets_[index]);
  offsets_[index] = kRemoved;
  if (index < keys_.size()) keys_[index] = kNoMatch;
  --live_;
}

Value Snapshot::Get(std::size_t index, FieldId field) const {
  // Through the arrays' data only: a scan of the entries appended so far reads entries this way
  // while another thread appends (ScanBefore).
  return FieldAt(buffer_.data() + offsets_.data()[index], field);
}

Value Snapshot::FieldAt(const char* p, FieldId field) noexcept {
  for (std::size_t f = 0;; ++f) {
    const std::uint64_t header = GetVarint(p);
    if (f == IndexOf(field)) {
      if (header == 0) return std::nullopt;
      return std::string_view(p, static_cast<std::size_t>(header - 1));
    }
    if (header > 0) p += header - 1;
  }
}

EntryView Snapshot::GetEntry(std::size_t index) const {
  EntryView entry;
  for (const FieldId f : kFieldIds) entry[f] = Get(index, f);
  return entry;
}

std::size_t Snapshot::NextLive(std::size_t from) const noexcept {
  for (std::size_t i = from; i < offsets_.size(); ++i) {
    if (offsets_[i] != kRemoved) return i;
  }
  return npos;
}

std::size_t Snapshot::PrevLive(std::size_t before) const noexcept {
  for (std::size_t i = std::min(before, offsets_.size()); i-- > 0;) {
    if (offsets_[i] != kRemoved) return i;
  }
  return npos;
}

std::size_t Snapshot::Find(std::int64_t rowid) const noexcept {
  const auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
  if (it == rowids_.end() || *it != rowid) return npos;
  return static_cast<std::size_t>(it - rowids_.begin());
}

void Snapshot::FingerprintAll() {
  keys_.reserve(rowids_.size());
  for (std::size_t i = keys_.size(); i < rowids_.size(); ++i) {
    const Value name = IsLive(i) ? Get(i, FieldId::Name) : std::nullopt;
    keys_.push_back(name ? Fingerprint(*name) : kNoMatch);
  }
}

std::size_t Snapshot::ScanFirstField(std::size_t from, std::string_view text) {
  // A full read makes them at its end; after Put and Compact some may be missing still.
  FingerprintAll();
  const Key key = Fingerprint(text);
  const Key* keys = keys_.data();
  const std::size_t n = keys_.size();
  for (std::size_t i = from; i < n; ++i) {
    if (keys[i] == key && Holds(Get(i, FieldId::Name), text)) return i;
  }
  return npos;
}

std::size_t Snapshot::ScanField(std::size_t from, FieldId field, std::string_view text) {
  if (field == FieldId::Name) return ScanFirstField(from, text);
  for (std::size_t i = NextLive(from); i != npos; i = NextLive(i + 1)) {
    if (Holds(Get(i, field), text)) return i;
  }
  return npos;
}

std::size_t Snapshot::ScanBefore(std::size_t from, std::size_t to, FieldId field,
                                 std::string_view text) const noexcept {
  const char* buffer = buffer_.data();
  const std::uint64_t* offsets = offsets_.data();
  const Key* keys = keys_.data();
  const bool byName = field == FieldId::Name;
  const Key key = Fingerprint(text);
  for (std::size_t i = from; i < to; ++i) {
    if (byName ? keys[i] != key : offsets[i] == kRemoved) continue;
    if (Holds(FieldAt(buffer + offsets[i], field), text)) return i;
  }
  return npos;
}

bool Snapshot::WorthCompacting() const noexcept {
  const std::size_t tombstones = offsets_.size() - live_;
  return tombstones > 1024 + live_ / 8 || dead_bytes_ > (1u << 20) + buffer_.size() / 3;
}

void Snapshot::Compact() {
  // Moves live entries down in order of their place in the buffer, so the buffer is rewritten in
  // place without a second copy of it.
  std::vector<std::size_t> order;
  order.reserve(live_);
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    if (IsLive(i)) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [this](std::size_t a, std::size_t b) { return offsets_[a] < offsets_[b]; });
  std::uint64_t write = 0;
  for (const std::size_t i : order) {
    const std::size_t bytes = EntryBytes(offsets_[i]);
    if (offsets_[i] != write) {
      std::memmove(buffer_.data() + write, buffer_.data() + offsets_[i], bytes);
      offsets_[i] = write;
    }
    write += bytes;
  }
  buffer_.resize(static_cast<std::size_t>(write));
  dead_bytes_ = 0;

  const std::size_t fingerprinted = keys_.size();
  std::size_t out = 0;
  std::size_t keysOut = 0;
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    if (!IsLive(i)) continue;
    rowids_[out] = rowids_[i];
    offsets_[out] = offsets_[i];
    if (i < fingerprinted) keys_[keysOut++] = keys_[i];
    ++out;
  }
  rowids_.resize(out);
  offsets_.resize(out);
  keys_.resize(keysOut);
}

}  // namespace qalvenor::store
