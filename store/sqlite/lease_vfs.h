#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qalvenor::sqlite {

class HoldFile;

// An engine file layer of a phone book on a shared folder, over the default one (or `base`): it
// refuses every write, truncate and delete of the database and its journal unless the hold is
// still valid, so a computer that was paused or cut off while it held the file cannot change it
// after another computer may have taken it over. No shared memory and no memory mapping, so the
// engine never reaches the file around it. Registered under a name of its own while it lives.
// It also notes the database file's change counter each time the engine reads or writes it.
class LeaseVfs {
 public:
  LeaseVfs(const HoldFile& hold, const std::string& base);
  ~LeaseVfs();
  LeaseVfs(const LeaseVfs&) = delete;
  LeaseVfs& operator=(const LeaseVfs&) = delete;

  const std::string& name() const noexcept;

  // The database file's change counter (the four bytes at offset 24 of its header) as the engine
  // last read or wrote it through this layer since the last Forget; nullopt when it has not.
  // Inside a hold nobody else changes the file, so it is then the counter the file holds.
  std::optional<std::uint32_t> Counter() const noexcept;
  void ForgetCounter() noexcept;

  struct Impl;  // the layer's state, which the engine reaches through the layer's own pointer

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qalvenor::sqlite
