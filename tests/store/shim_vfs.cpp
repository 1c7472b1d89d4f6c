#include "tests/store/shim_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qalvenor::testing {
namespace {

// What one registered layer does: its hook, the files it watches, the VFS it passes calls to.
struct Layer {
  sqlite3_vfs vfs;
  sqlite3_vfs* real;
  ShimVfs::Watch watch;
  ShimVfs::Hook hook;
};

Layer& LayerOf(sqlite3_vfs* vfs) {
  return *static_cast<Layer*>(vfs->pAppData);
}

// A file of the layer: the layer's methods in front, the default VFS's file after it.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  const Layer* layer;
  bool watched;
};

ShimFile& Shim(sqlite3_file* file) {
  return *reinterpret_cast<ShimFile*>(file);
}
sqlite3_file* Real(sqlite3_file* file) {
  return Shim(file).real;
}
int Hooked(sqlite3_file* file, ShimVfs::Call call) {
  const ShimFile& shim = Shim(file);
  return shim.watched ? shim.layer->hook(call) : SQLITE_OK;
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (const int rc = Hooked(file, ShimVfs::Call::Read); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (const int rc = Hooked(file, ShimVfs::Call::Write); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = Hooked(file, ShimVfs::Call::Truncate); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  if (const int rc = Hooked(file, ShimVfs::Call::Sync); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xSync(Real(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
  return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Version 1 of the file methods: no shared memory (the store writes with a rollback journal) and
// no memory mapping, so the engine never writes around the layer.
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

int WatchedFlags(ShimVfs::Watch watch) {
  return watch == ShimVfs::Watch::Database ? SQLITE_OPEN_MAIN_DB
                                           : SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const Layer& layer = LayerOf(vfs);
  ShimFile& ours = Shim(file);
  ours.base.pMethods = nullptr;
  ours.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(ShimFile));
  ours.layer = &layer;
  ours.watched = (flags & WatchedFlags(layer.watch)) != 0;
  const int rc = layer.real->xOpen(layer.real, name, ours.real, flags, outFlags);
  if (ours.real->pMethods != nullptr) ours.base.pMethods = &kMethods;
  return rc;
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xDelete(real, name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xAccess(real, name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xFullPathname(real, name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xDlOpen(real, name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  real->xDlError(real, size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xDlSym(real, handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  real->xDlClose(real, handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xRandomness(real, size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xSleep(real, microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xCurrentTime(real, out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* real = LayerOf(vfs).real;
  return real->xCurrentTimeInt64(real, out);
}

}  // namespace

void ShimVfs::Register(const char* name, Watch watch, Hook hook) {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 2) {
    throw std::runtime_error(std::string(name) + ": no default VFS of version 2 or later");
  }
  // Registered layers stay for the rest of the program, as SQLite keeps pointers to them.
  auto* layer = new Layer{};
  layer->real = real;
  layer->watch = watch;
  layer->hook = hook;
  sqlite3_vfs& vfs = layer->vfs;
  std::memset(&vfs, 0, sizeof vfs);
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = name;
  vfs.pAppData = layer;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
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
    throw std::runtime_error(std::string(name) + ": cannot register the VFS");
  }
}

}  // namespace qalvenor::testing
