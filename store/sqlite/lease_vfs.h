#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "store/sqlite/layered_vfs.h"

namespace qalvenor::sqlite {

class HoldFile;

// The database file's change counter: four bytes at this offset of its header, most significant
// first.
inline constexpr long long kChangeCounterOffset = 24;
inline constexpr int kChangeCounterBytes = 4;
std::uint32_t ChangeCounterOf(const unsigned char* bytes) noexcept;

// The engine's file layer for a phone book on a shared folder, over the default one (or `base`):
// it refuses every write, truncate and delete of the database and its journal unless the hold is
// still valid, so a computer that was paused or cut off while it held the file cannot change it
// after another computer may have taken it over. It also notes the database file's change
// counter each time the engine reads or writes it.
class LeaseVfs final : public LayeredVfs {
 public:
  LeaseVfs(const HoldFile& hold, const std::string& base);

  // The database file's change counter (the four bytes at offset 24 of its header) as the engine
  // last read or wrote it through this layer since the last Forget; nullopt when it has not.
  // Inside a hold nobody else changes the file, so it is then the counter the file holds.
  std::optional<std::uint32_t> Counter() const noexcept;
  void ForgetCounter() noexcept;

  // Lets every call through while set: for a file that this user cannot write anyway.
  void SetUnguarded(bool unguarded) noexcept {
    unguarded_.store(unguarded, std::memory_order_release);
  }

 protected:
  int Before(Call call, const Access& access) override;
  int After(Call call, const Access& access, int rc) override;
  // As long as the hold's lease runs, and no less than the default.
  std::chrono::milliseconds BusyPatience() const override;

 private:
  bool Refused(const Access& access) const noexcept;
  void NoteCounter(const Access& access) noexcept;

  const HoldFile& hold_;
  // The change counter last seen, or kNoCounter. Atomic: a reading thread of the store and the
  // thread that lets go of a kept hold may reach the file in turn.
  static constexpr std::int64_t kNoCounter = -1;
  std::atomic<std::int64_t> counter_{kNoCounter};
  std::atomic<bool> unguarded_{false};
};

}  // namespace qalvenor::sqlite
