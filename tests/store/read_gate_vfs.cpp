#include "tests/store/read_gate_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace qalvenor::testing {
namespace {

sqlite3_vfs* g_real = nullptr;

// A file of the layer: the layer's methods in front, the default VFS's file after it.
struct GateFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool watched;  // the database, whose reads may be stopped
};

sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<GateFile*>(file)->real;
}
bool Watched(sqlite3_file* file) {
  return reinterpret_cast<GateFile*>(file)->watched;
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (Watched(file)) {
    if (const int rc = ReadGate::Instance().Intercept(); rc != SQLITE_OK) return rc;
  }
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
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

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* ours = reinterpret_cast<GateFile*>(file);
  ours->base.pMethods = nullptr;
  ours->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(GateFile));
  ours->watched = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = g_real->xOpen(g_real, name, ours->real, flags, outFlags);
  if (ours->real->pMethods != nullptr) ours->base.pMethods = &kMethods;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
  return g_real->xDelete(g_real, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
  return g_real->xDlOpen(g_real, name);
}
void DlError(sqlite3_vfs*, int size, char* out) {
  g_real->xDlError(g_real, size, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) {
  g_real->xDlClose(g_real, handle);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
  return g_real->xRandomness(g_real, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return g_real->xSleep(g_real, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out) {
  return g_real->xCurrentTime(g_real, out);
}
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

sqlite3_vfs g_vfs;

}  // namespace

ReadGate& ReadGate::Instance() {
  static ReadGate instance;
  return instance;
}

ReadGate::ReadGate() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr || g_real->iVersion < 2) {
    throw std::runtime_error("read gate: no default VFS of version 2 or later");
  }
  std::memset(&g_vfs, 0, sizeof g_vfs);
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = static_cast<int>(sizeof(GateFile)) + g_real->szOsFile;
  g_vfs.mxPathname = g_real->mxPathname;
  g_vfs.zName = kName;
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  g_vfs.xDlOpen = DlOpen;
  g_vfs.xDlError = DlError;
  g_vfs.xDlSym = DlSym;
  g_vfs.xDlClose = DlClose;
  g_vfs.xRandomness = Randomness;
  g_vfs.xSleep = Sleep;
  g_vfs.xCurrentTime = CurrentTime;
  g_vfs.xGetLastError = GetLastError;
  g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) {
    throw std::runtime_error("read gate: cannot register the VFS");
  }
}

void ReadGate::Count() {
  const std::lock_guard lock(mutex_);
  mode_ = Mode::Count;
  reads_ = 0;
}

void ReadGate::FailFrom(int nth) {
  const std::lock_guard lock(mutex_);
  mode_ = Mode::Fail;
  nth_ = nth;
  reads_ = 0;
}

void ReadGate::Hold(int nth) {
  const std::lock_guard lock(mutex_);
  mode_ = Mode::Hold;
  nth_ = nth;
  reads_ = 0;
}

bool ReadGate::WaitUntilHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return held_; });
}

void ReadGate::Release() {
  const std::lock_guard lock(mutex_);
  mode_ = Mode::Count;
  changed_.notify_all();
}

int ReadGate::Reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

int ReadGate::Intercept() {
  std::unique_lock lock(mutex_);
  ++reads_;
  if (mode_ == Mode::Fail && reads_ >= nth_) return SQLITE_IOERR_READ;
  if (mode_ == Mode::Hold && reads_ == nth_) {
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return mode_ != Mode::Hold; });
    held_ = false;
  }
  return SQLITE_OK;
}

}  // namespace qalvenor::testing
