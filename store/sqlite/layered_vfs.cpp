#include "store/sqlite/layered_vfs.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/retry.h"
#include "store/sqlite/database.h"

namespace qalvenor::sqlite {

struct LayeredVfs::Impl {
  sqlite3_vfs vfs{};
  sqlite3_vfs* below = nullptr;
  LayeredVfs* layer = nullptr;
  std::string name;

  static int Before(LayeredVfs* layer, Call call, const Access& access) {
    return layer->Before(call, access);
  }
  static int After(LayeredVfs* layer, Call call, const Access& access, int rc) {
    return layer->After(call, access, rc);
  }
  static std::chrono::milliseconds BusyPatience(sqlite3_vfs* vfs);
};

namespace {

using Call = LayeredVfs::Call;
using Access = LayeredVfs::Access;

// A file of the layer: the layer's methods in front, the file of the layer below after it.
struct LayerFile {
  sqlite3_file file;
  sqlite3_file* below;
  LayeredVfs* layer;
  int open_flags;
};

LayeredVfs::Impl& ImplOf(sqlite3_vfs* vfs) {
  return *static_cast<LayeredVfs::Impl*>(vfs->pAppData);
}
sqlite3_vfs* Below(sqlite3_vfs* vfs) {
  return ImplOf(vfs).below;
}
LayerFile& Ours(sqlite3_file* file) {
  return *reinterpret_cast<LayerFile*>(file);
}
sqlite3_file* Below(sqlite3_file* file) {
  return Ours(file).below;
}

// A call, seen before and after by the layer.
template <typename Fn>
int Seen(LayeredVfs* layer, Call call, const Access& access, Fn&& down) {
  if (const int rc = LayeredVfs::Impl::Before(layer, call, access); rc != SQLITE_OK) return rc;
  return LayeredVfs::Impl::After(layer, call, access, down());
}
template <typename Fn>
int Seen(sqlite3_file* file, Call call, const Access& access, Fn&& down) {
  return Seen(Ours(file).layer, call, access, std::forward<Fn>(down));
}
Access On(sqlite3_file* file, const void* bytes = nullptr, int amount = 0,
          sqlite3_int64 offset = 0) {
  return {Ours(file).open_flags, bytes, amount, offset};
}

int Close(sqlite3_file* file) {
  sqlite3_file* below = Below(file);
  return below->pMethods ? below->pMethods->xClose(below) : SQLITE_OK;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return Seen(file, Call::Read, On(file, buffer, amount, offset),
              [&] { return Below(file)->pMethods->xRead(Below(file), buffer, amount, offset); });
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return Seen(file, Call::Write, On(file, buffer, amount, offset),
              [&] { return Below(file)->pMethods->xWrite(Below(file), buffer, amount, offset); });
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Seen(file, Call::Truncate, On(file, nullptr, 0, size),
              [&] { return Below(file)->pMethods->xTruncate(Below(file), size); });
}
int Sync(sqlite3_file* file, int flags) {
  return Seen(file, Call::Sync, On(file),
              [&] { return Below(file)->pMethods->xSync(Below(file), flags); });
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Below(file)->pMethods->xFileSize(Below(file), size);
}
int Lock(sqlite3_file* file, int level) {
  return Below(file)->pMethods->xLock(Below(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  return Below(file)->pMethods->xUnlock(Below(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Below(file)->pMethods->xCheckReservedLock(Below(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Below(file)->pMethods->xFileControl(Below(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
  return Below(file)->pMethods->xSectorSize(Below(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Below(file)->pMethods->xDeviceCharacteristics(Below(file));
}

// The shared memory of a file in write-ahead-log mode, passed straight through: a phone book another
// tool left in that mode must open, to be switched to a rollback journal.
int ShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
  return Below(file)->pMethods->xShmMap(Below(file), page, pageSize, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Below(file)->pMethods->xShmLock(Below(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  Below(file)->pMethods->xShmBarrier(Below(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Below(file)->pMethods->xShmUnmap(Below(file), deleteFlag);
}

const sqlite3_io_methods kMethodsWithShm = {2,
                                            Close,
                                            Read,
                                            Write,
                                            Truncate,
                                            Sync,
                                            FileSize,
                                            Lock,
                                            Unlock,
                                            CheckReservedLock,
                                            FileControl,
                                            SectorSize,
                                            DeviceCharacteristics,
                                            ShmMap,
                                            ShmLock,
                                            ShmBarrier,
                                            ShmUnmap,
                                            nullptr,
                                            nullptr};

const sqlite3_io_methods kMethods = {1,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int OpenOnce(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
             int* outFlags) {
  LayeredVfs::Impl& impl = ImplOf(vfs);
  LayerFile& ours = Ours(file);
  ours.file.pMethods = nullptr;
  ours.below = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LayerFile));
  ours.layer = impl.layer;
  ours.open_flags = flags;
  return Seen(impl.layer, Call::Open, Access{flags, nullptr, 0, 0}, [&] {
    const int rc = impl.below->xOpen(impl.below, name, ours.below, flags, outFlags);
    const sqlite3_io_methods* below = ours.below->pMethods;
    if (below != nullptr) {
      const bool shm = below->iVersion >= 2 && below->xShmMap != nullptr;
      ours.file.pMethods = shm ? &kMethodsWithShm : &kMethods;
    }
    return rc;
  });
}
bool IsJournal(const char* name) {
  return name != nullptr && std::string_view(name).ends_with("-journal");
}

bool Shows(sqlite3_vfs* below, const char* name) {
  int exists = 0;
  return below->xAccess(below, name, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK && exists != 0;
}

// Whether this process may make files in the folder of the file `name`.
bool FolderIsWritable(sqlite3_vfs* below, const char* name) {
  const std::string_view path(name);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder(slash == std::string_view::npos ? "." : path.substr(0, slash + 1));
  int writable = 0;
  return below->xAccess(below, folder.c_str(), SQLITE_ACCESS_READWRITE, &writable) == SQLITE_OK &&
         writable != 0;
}

// A journal that another computer has just removed can stay on its share's server for a while,
// until the last handle on it is closed there: meanwhile it may still be shown and cannot be made
// anew, or the server refuses to make it at all (SMB; longer on a loaded server). It is tried
// again as long as the layer's patience lasts (for a hold: while it lasts). A journal that cannot
// be made in a folder this process may not write (a read-only folder) fails at once.
int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const auto once = [&] { return OpenOnce(vfs, name, file, flags, outFlags); };
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) == 0 || (flags & SQLITE_OPEN_CREATE) == 0) return once();
  return platform::RetryWhileBusy(
      once,
      [&](int tried) {
        return (tried & 0xff) == SQLITE_CANTOPEN &&
               (Shows(Below(vfs), name) || FolderIsWritable(Below(vfs), name));
      },
      LayeredVfs::Impl::BusyPatience(vfs));
}

bool OpensForReading(sqlite3_vfs* below, const char* name) {
  std::vector<char> space(static_cast<std::size_t>(below->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(space.data());
  file->pMethods = nullptr;
  int outFlags = 0;
  const int rc =
      below->xOpen(below, name, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_JOURNAL, &outFlags);
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  return rc == SQLITE_OK;
}

// A journal shown but not to be opened is one whose removal its server is finishing (see Open):
// the engine, told it is there, would take it for a journal to roll back and fail, unable to
// open it. It is looked at again for a moment, until it opens or is gone.
int CheckAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  sqlite3_vfs* below = Below(vfs);
  const int rc = below->xAccess(below, name, flags, out);
  if (rc != SQLITE_OK || flags != SQLITE_ACCESS_EXISTS || *out == 0 || !IsJournal(name)) return rc;
  enum class Journal { Opens, Removing, Gone };
  const Journal seen = platform::RetryWhileBusy(
      [&] {
        if (OpensForReading(below, name)) return Journal::Opens;
        return Shows(below, name) ? Journal::Removing : Journal::Gone;
      },
      [](Journal looked) { return looked == Journal::Removing; },
      LayeredVfs::Impl::BusyPatience(vfs));
  *out = seen == Journal::Gone ? 0 : 1;
  return SQLITE_OK;
}

// A removal the share refuses for a moment (the file just closed is still open on its server) is
// tried again, each time seen by the layer anew: in the journal's removal a write is committed,
// which is to fail only where the file stays open.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  LayeredVfs::Impl& impl = ImplOf(vfs);
  bool refusedBelow = false;
  return platform::RetryWhileBusy(
      [&] {
        refusedBelow = false;
        return Seen(impl.layer, Call::Delete, Access{0, nullptr, 0, 0, name}, [&] {
          const int rc = impl.below->xDelete(impl.below, name, syncDir);
          refusedBelow = rc == SQLITE_IOERR_DELETE;  // anything but "there is no such file"
          return rc;
        });
      },
      [&](int) { return refusedBelow; }, LayeredVfs::Impl::BusyPatience(vfs));
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Below(vfs)->xFullPathname(Below(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return Below(vfs)->xDlOpen(Below(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  Below(vfs)->xDlError(Below(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Below(vfs)->xDlSym(Below(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  Below(vfs)->xDlClose(Below(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Below(vfs)->xRandomness(Below(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return Below(vfs)->xSleep(Below(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return Below(vfs)->xCurrentTime(Below(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Below(vfs)->xGetLastError ? Below(vfs)->xGetLastError(Below(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Below(vfs)->xCurrentTimeInt64(Below(vfs), out);
}

}  // namespace

std::chrono::milliseconds LayeredVfs::Impl::BusyPatience(sqlite3_vfs* vfs) {
  return ImplOf(vfs).layer->BusyPatience();
}

LayeredVfs::LayeredVfs(std::string name, const std::string& below)
    : impl_(std::make_unique<Impl>()) {
  impl_->below = sqlite3_vfs_find(below.empty() ? nullptr : below.c_str());
  if (impl_->below == nullptr || impl_->below->iVersion < 2) {
    throw Error(SQLITE_ERROR, "there is no engine file layer '" + below + "' of version 2");
  }
  impl_->layer = this;
  impl_->name = std::move(name);
  sqlite3_vfs& vfs = impl_->vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + impl_->below->szOsFile;
  vfs.mxPathname = impl_->below->mxPathname;
  vfs.zName = impl_->name.c_str();
  vfs.pAppData = impl_.get();
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = CheckAccess;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
    throw Error(SQLITE_ERROR, "the engine file layer '" + impl_->name + "' cannot be registered");
  }
}

LayeredVfs::~LayeredVfs() {
  sqlite3_vfs_unregister(&impl_->vfs);
}

const std::string& LayeredVfs::name() const noexcept {
  return impl_->name;
}

int LayeredVfs::Before(Call, const Access&) {
  return SQLITE_OK;
}

int LayeredVfs::After(Call, const Access&, int rc) {
  return rc;
}

std::chrono::milliseconds LayeredVfs::BusyPatience() const {
  return platform::kBusyPatience;
}

}  // namespace qalvenor::sqlite
