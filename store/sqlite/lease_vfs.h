#pragma once

#include <memory>
#include <string>

namespace qalvenor::sqlite {

class HoldFile;

// An engine file layer of a phone book on a shared folder, over the default one (or `base`): it
// refuses every write, truncate and delete of the database and its journal unless the hold is
// still valid, so a computer that was paused or cut off while it held the file cannot change it
// after another computer may have taken it over. No shared memory and no memory mapping, so the
// engine never reaches the file around it. Registered under a name of its own while it lives.
class LeaseVfs {
 public:
  LeaseVfs(const HoldFile& hold, const std::string& base);
  ~LeaseVfs();
  LeaseVfs(const LeaseVfs&) = delete;
  LeaseVfs& operator=(const LeaseVfs&) = delete;

  const std::string& name() const noexcept;

  struct Impl;  // the layer's state, which the engine reaches through the layer's own pointer

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qalvenor::sqlite
