/*
 * Turns chosen SQLite writes, syncs and truncates into error codes. The shim VFS hands each
 * watched call to FailChosenCalls, which passes it to the one shared instance; Intercept counts it
 * there and answers SQLITE_OK or the failure. Arm resets the counts and drops any second fault, so
 * AlsoFailOnce has to come after it.
 */
#include "tests/store/fault_vfs.h"

#include <sqlite3.h>

#include "tests/store/shim_vfs.h"

namespace qalvenor::testing {
namespace {

int FailChosenCalls(ShimVfs::Call call) {
  switch (call) {
    case ShimVfs::Call::Read:
      // Reads are neither counted nor failed.
      break;
    case ShimVfs::Call::Write:
      return FaultVfs::Instance().Intercept(FaultVfs::Call::Write);
    case ShimVfs::Call::Sync:
      return FaultVfs::Instance().Intercept(FaultVfs::Call::Sync);
    case ShimVfs::Call::Truncate:
      return FaultVfs::Instance().Intercept(FaultVfs::Call::Truncate);
  }
  return SQLITE_OK;
}

}  // namespace

FaultVfs& FaultVfs::Instance() {
  static FaultVfs instance;
  return instance;
}

FaultVfs::FaultVfs() {
  ShimVfs::Register(kName, ShimVfs::Watch::DatabaseAndJournal, FailChosenCalls);
}

void FaultVfs::Arm(Call call, int nth, Failure failure, bool persistent) {
  calls_ = {};
  injected_ = 0;
  armed_ = true;
  also_ = false;
  call_ = call;
  nth_ = nth;
  failure_ = failure;
  persistent_ = persistent;
}

void FaultVfs::AlsoFailOnce(Call call, int nth) {
  // calls_ is left alone, so nth counts from the last Arm or Count, not from here.
  also_ = true;
  also_call_ = call;
  also_nth_ = nth;
}

void FaultVfs::Count() {
  calls_ = {};
  injected_ = 0;
  armed_ = false;
  also_ = false;
}

void FaultVfs::Clear() {
  armed_ = false;
  also_ = false;
}

int FaultVfs::Intercept(Call call) {
  const int count = ++calls_[Index(call)];
  // With nth_ 2, call 1 passes and call 2 fails; call 3 fails only when persistent_. Each kind of
  // call has its own count.
  const bool armed = armed_ && call == call_ && (count == nth_ || (count > nth_ && persistent_));
  const bool also = also_ && call == also_call_ && count == also_nth_;
  if (!armed && !also) return SQLITE_OK;
  ++injected_;
  // SQLITE_FULL serves all three kinds; only I/O errors differ by call.
  if (failure_ == Failure::DiskFull) return SQLITE_FULL;
  switch (call) {
    case Call::Write:
      return SQLITE_IOERR_WRITE;
    case Call::Sync:
      return SQLITE_IOERR_FSYNC;
    case Call::Truncate:
      return SQLITE_IOERR_TRUNCATE;
  }
  return SQLITE_IOERR;
}

const char* NameOf(FaultVfs::Call call) {
  switch (call) {
    case FaultVfs::Call::Write:
      return "write";
    case FaultVfs::Call::Sync:
      return "sync";
    case FaultVfs::Call::Truncate:
      return "truncate";
  }
  return "?";
}

const char* NameOf(FaultVfs::Failure failure) {
  return failure == FaultVfs::Failure::DiskFull ? "disk full" : "I/O error";
}

}  // namespace qalvenor::testing
