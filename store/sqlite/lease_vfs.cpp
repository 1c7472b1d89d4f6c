#include "store/sqlite/lease_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

#include "store/sqlite/database.h"
#include "store/sqlite/hold_file.h"

namespace qalvenor::sqlite {

struct LeaseVfs::Impl {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  const HoldFile* hold = nullptr;
  std::string name;
  // The change counter last seen, or kNoCounter. Atomic: a reading thread of the store and the
  // thread that lets go of a kept hold may reach the file in turn.
  std::atomic<std::int64_t> counter{kNoCounter};
  static constexpr std::int64_t kNoCounter = -1;
};

namespace {

struct LeaseFile {
  sqlite3_file file;
  sqlite3_file* real;
  LeaseVfs::Impl* layer;
  const HoldFile* hold;
  bool guarded;   // the database or its journal
  bool database;  // the database itself
};

constexpr sqlite3_int64 kCounterOffset = 24;
constexpr int kCounterBytes = 4;

// Notes the change counter where `bytes`, at `offset` of the database file, cover it.
void NoteCounter(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  auto* ours = reinterpret_cast<LeaseFile*>(file);
  if (!ours->database || offset > kCounterOffset ||
      offset + amount < kCounterOffset + kCounterBytes) {
    return;
  }
  const auto* at = static_cast<const unsigned char*>(bytes) + (kCounterOffset - offset);
  const std::int64_t counter = (std::int64_t{at[0]} << 24) | (std::int64_t{at[1]} << 16) |
                               (std::int64_t{at[2]} << 8) | std::int64_t{at[3]};
  ours->layer->counter.store(counter, std::memory_order_relaxed);
}

LeaseVfs::Impl& ImplOf(sqlite3_vfs* vfs) {
  return *static_cast<LeaseVfs::Impl*>(vfs->pAppData);
}
sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<LeaseFile*>(file)->real;
}
bool Refused(sqlite3_file* file) {
  const auto* ours = reinterpret_cast<LeaseFile*>(file);
  return ours->guarded && !ours->hold->Valid();
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
  if (rc == SQLITE_OK) NoteCounter(file, buffer, amount, offset);
  return rc;
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (Refused(file)) return SQLITE_IOERR_WRITE;
  const int rc = Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
  if (rc == SQLITE_OK) {
    NoteCounter(file, buffer, amount, offset);
  } else {
    // The file may hold the new bytes or the old ones.
    reinterpret_cast<LeaseFile*>(file)->layer->counter.store(LeaseVfs::Impl::kNoCounter);
  }
  return rc;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (Refused(file)) return SQLITE_IOERR_TRUNCATE;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  const int rc = Real(file)->pMethods->xSync(Real(file), flags);
  // Writes that reached the server only after the hold ran out cannot be counted on.
  if (rc == SQLITE_OK && Refused(file)) return SQLITE_IOERR_FSYNC;
  return rc;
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

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  LeaseVfs::Impl& impl = ImplOf(vfs);
  auto* ours = reinterpret_cast<LeaseFile*>(file);
  ours->file.pMethods = nullptr;
  ours->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LeaseFile));
  ours->layer = &impl;
  ours->hold = impl.hold;
  ours->guarded = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  ours->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  // A journal is made only to write; with the hold run out it would be left behind, empty.
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && !impl.hold->Valid()) return SQLITE_IOERR;
  const int rc = impl.base->xOpen(impl.base, name, ours->real, flags, outFlags);
  if (ours->real->pMethods != nullptr) ours->file.pMethods = &kMethods;
  return rc;
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  LeaseVfs::Impl& impl = ImplOf(vfs);
  // The journal's removal commits a write: a hold that ran out must leave it for the next
  // holder to roll back.
  if (!impl.hold->Valid()) return SQLITE_IOERR_DELETE;
  return impl.base->xDelete(impl.base, name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return ImplOf(vfs).base->xAccess(ImplOf(vfs).base, name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return ImplOf(vfs).base->xFullPathname(ImplOf(vfs).base, name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return ImplOf(vfs).base->xDlOpen(ImplOf(vfs).base, name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  ImplOf(vfs).base->xDlError(ImplOf(vfs).base, size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return ImplOf(vfs).base->xDlSym(ImplOf(vfs).base, handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  ImplOf(vfs).base->xDlClose(ImplOf(vfs).base, handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return ImplOf(vfs).base->xRandomness(ImplOf(vfs).base, size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return ImplOf(vfs).base->xSleep(ImplOf(vfs).base, microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return ImplOf(vfs).base->xCurrentTime(ImplOf(vfs).base, out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = ImplOf(vfs).base;
  return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return ImplOf(vfs).base->xCurrentTimeInt64(ImplOf(vfs).base, out);
}

std::atomic<unsigned long> g_layers{0};

}  // namespace

LeaseVfs::LeaseVfs(const HoldFile& hold, const std::string& base)
    : impl_(std::make_unique<Impl>()) {
  impl_->base = sqlite3_vfs_find(base.empty() ? nullptr : base.c_str());
  if (impl_->base == nullptr)
    throw Error(SQLITE_ERROR, "there is no engine file layer '" + base + "'");
  impl_->hold = &hold;
  impl_->name = "qalvenor-hold-" + std::to_string(++g_layers);
  sqlite3_vfs& vfs = impl_->vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(LeaseFile)) + impl_->base->szOsFile;
  vfs.mxPathname = impl_->base->mxPathname;
  vfs.zName = impl_->name.c_str();
  vfs.pAppData = impl_.get();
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
    throw Error(SQLITE_ERROR, "the engine file layer of a shared folder cannot be registered");
  }
}

LeaseVfs::~LeaseVfs() {
  sqlite3_vfs_unregister(&impl_->vfs);
}

const std::string& LeaseVfs::name() const noexcept {
  return impl_->name;
}

std::optional<std::uint32_t> LeaseVfs::Counter() const noexcept {
  const std::int64_t counter = impl_->counter.load(std::memory_order_relaxed);
  if (counter == Impl::kNoCounter) return std::nullopt;
  return static_cast<std::uint32_t>(counter);
}

void LeaseVfs::ForgetCounter() noexcept {
  impl_->counter.store(Impl::kNoCounter, std::memory_order_relaxed);
}

}  // namespace qalvenor::sqlite
