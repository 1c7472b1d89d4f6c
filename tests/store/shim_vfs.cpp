/*
 * Puts a test hook in front of file calls that SQLite makes. Register creates a layer on the heap,
 * and Before then picks out the watched files by their open flags, translates the call and returns
 * the hook's code.
 */
#include "tests/store/shim_vfs.h"

#include <sqlite3.h>

#include "store/sqlite/layered_vfs.h"

namespace qalvenor::testing {
namespace {

class ShimLayer final : public sqlite::LayeredVfs {
 public:
  ShimLayer(const char* name, ShimVfs::Watch watch, ShimVfs::Hook hook)
      : LayeredVfs(name, {}),
        watched_(watch == ShimVfs::Watch::Database
                     ? SQLITE_OPEN_MAIN_DB
                     : SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL),
        hook_(hook) {}

 protected:
  int Before(Call call, const Access& access) override {
    // Under Watch::Database a journal shares no bit with the mask, so its calls pass without the
    // hook running.
    if ((access.open_flags & watched_) == 0) return SQLITE_OK;
    switch (call) {
      case Call::Read:
        return hook_(ShimVfs::Call::Read);
      case Call::Write:
        return hook_(ShimVfs::Call::Write);
      case Call::Sync:
        return hook_(ShimVfs::Call::Sync);
      case Call::Truncate:
        return hook_(ShimVfs::Call::Truncate);
      // The hook has no matching value for these two, so they go through.
      case Call::Open:
      case Call::Delete:
        break;
    }
    return SQLITE_OK;
  }

 private:
  int watched_;
  ShimVfs::Hook hook_;
};

}  // namespace

void ShimVfs::Register(const char* name, Watch watch, Hook hook) {
  // Registered layers stay for the rest of the program, as SQLite keeps pointers to them.
  new ShimLayer(name, watch, hook);
}

}  // namespace qalvenor::testing
