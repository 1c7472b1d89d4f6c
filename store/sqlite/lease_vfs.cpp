#include "store/sqlite/lease_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "store/sqlite/hold_file.h"

namespace qalvenor::sqlite {
namespace {

constexpr int kGuarded = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL;

std::atomic<unsigned long> g_layers{0};

bool IsWriteAheadLog(const char* name) {
  const std::string_view file = name == nullptr ? std::string_view() : std::string_view(name);
  return file.ends_with("-wal") || file.ends_with("-shm");
}

}  // namespace

std::uint32_t ChangeCounterOf(const unsigned char* bytes) noexcept {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

LeaseVfs::LeaseVfs(const HoldFile& hold, const std::string& base)
    : LayeredVfs("qalvenor-hold-" + std::to_string(++g_layers), base), hold_(hold) {}

bool LeaseVfs::Refused(const Access& access) const noexcept {
  return (access.open_flags & kGuarded) != 0 && !hold_.Valid();
}

int LeaseVfs::Before(Call call, const Access& access) {
  if (unguarded_.load(std::memory_order_acquire)) return SQLITE_OK;
  switch (call) {
    case Call::Open:
      // A journal is made only to write; with the hold run out it would be left behind, empty.
      if ((access.open_flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && !hold_.Valid()) {
        return SQLITE_IOERR;
      }
      break;
    case Call::Write:
      if (Refused(access)) return SQLITE_IOERR_WRITE;
      break;
    case Call::Truncate:
      if (Refused(access)) return SQLITE_IOERR_TRUNCATE;
      break;
    case Call::Delete:
      // The journal's removal commits a write: a hold that ran out must leave it for the next
      // holder to roll back. (The write-ahead log that the engine removes when it closes a file
      // another tool left in that mode is no journal of this hold's.)
      if (!hold_.Valid() && !IsWriteAheadLog(access.name)) return SQLITE_IOERR_DELETE;
      break;
    case Call::Read:
    case Call::Sync:
      break;
  }
  return SQLITE_OK;
}

int LeaseVfs::After(Call call, const Access& access, int rc) {
  switch (call) {
    case Call::Read:
      if (rc == SQLITE_OK) NoteCounter(access);
      break;
    case Call::Write:
      if (rc == SQLITE_OK) {
        NoteCounter(access);
      } else if ((access.open_flags & SQLITE_OPEN_MAIN_DB) != 0) {
        ForgetCounter();  // the file may hold the new bytes or the old ones
      }
      break;
    case Call::Sync:
      // Writes that reached the server only after the hold ran out cannot be counted on.
      if (rc == SQLITE_OK && Refused(access) && !unguarded_.load(std::memory_order_acquire)) {
        return SQLITE_IOERR_FSYNC;
      }
      break;
    case Call::Open:
    case Call::Truncate:
    case Call::Delete:
      break;
  }
  return rc;
}

std::chrono::milliseconds LeaseVfs::BusyPatience() const {
  return std::max(LayeredVfs::BusyPatience(), std::chrono::milliseconds(hold_.LeaseLeftMs()));
}

void LeaseVfs::NoteCounter(const Access& access) noexcept {
  if ((access.open_flags & SQLITE_OPEN_MAIN_DB) == 0 || access.offset > kChangeCounterOffset ||
      access.offset + access.amount < kChangeCounterOffset + kChangeCounterBytes) {
    return;
  }
  const auto* at =
      static_cast<const unsigned char*>(access.bytes) + (kChangeCounterOffset - access.offset);
  counter_.store(ChangeCounterOf(at), std::memory_order_relaxed);
}

std::optional<std::uint32_t> LeaseVfs::Counter() const noexcept {
  const std::int64_t counter = counter_.load(std::memory_order_relaxed);
  if (counter == kNoCounter) return std::nullopt;
  return static_cast<std::uint32_t>(counter);
}

void LeaseVfs::ForgetCounter() noexcept {
  counter_.store(kNoCounter, std::memory_order_relaxed);
}

}  // namespace qalvenor::sqlite
