#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qalvenor::sqlite {

// A layer between the engine and the file layer below it (the default one, or one named): while
// it lives it is registered with the engine under a name of its own, passes every call down and
// lets a subclass see the calls on files, and refuse them, before and after they go down. Files
// get version 1 methods only: no shared memory and no memory mapping, so the engine never reaches
// a file around the layer.
class LayeredVfs {
 public:
  enum class Call { Open, Read, Write, Truncate, Sync, Delete };

  // What a call touches: the flags its file was opened with (the engine's SQLITE_OPEN_* flags; 0
  // for Delete, which names a file instead), and for Read and Write the bytes and where they lie.
  struct Access {
    int open_flags = 0;
    const void* bytes = nullptr;
    int amount = 0;
    long long offset = 0;
    const char* name = nullptr;  // the file's, for Delete
  };

  // Throws sqlite::Error when there is no layer `below` or this one cannot be registered.
  LayeredVfs(std::string name, const std::string& below);
  virtual ~LayeredVfs();
  LayeredVfs(const LayeredVfs&) = delete;
  LayeredVfs& operator=(const LayeredVfs&) = delete;

  const std::string& name() const noexcept;

  struct Impl;  // the engine's view of the layer, which its callbacks reach

 protected:
  // Before a call goes down: an engine result code other than SQLITE_OK (0) refuses it with
  // that code. After it came back with `rc`: the code the engine is given.
  virtual int Before(Call call, const Access& access);
  virtual int After(Call call, const Access& access, int rc);
  // How long a journal that the share refuses for a moment (see layered_vfs.cpp) is tried again.
  virtual std::chrono::milliseconds BusyPatience() const;

 private:
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qalvenor::sqlite
