/*
 * Counts the database reads passing through the shim and, by mode, fails or parks them. A test
 * arms the gate, then reads on the engine's threads meet in Intercept, with one mutex guarding the
 * state both sides share. Instance has to run before kName is used, as its first call registers
 * the layer.
 */
#include "tests/store/read_gate_vfs.h"

#include <sqlite3.h>

#include "tests/store/shim_vfs.h"

namespace qalvenor::testing {
namespace {

int StopChosenReads(ShimVfs::Call call) {
  return call == ShimVfs::Call::Read ? ReadGate::Instance().Intercept() : SQLITE_OK;
}

}  // namespace

ReadGate& ReadGate::Instance() {
  static ReadGate instance;
  return instance;
}

ReadGate::ReadGate() {
  ShimVfs::Register(kName, ShimVfs::Watch::Database, StopChosenReads);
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
  // With nth_ 2, read 1 passes and reads 2, 3 and later fail.
  if (mode_ == Mode::Fail && reads_ >= nth_) return SQLITE_IOERR_READ;
  if (mode_ == Mode::Hold && reads_ == nth_) {
    held_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, so WaitUntilHeld and Release can take it while this read is
    // parked.
    changed_.wait(lock, [this] { return mode_ != Mode::Hold; });
    held_ = false;
  }
  return SQLITE_OK;
}

}  // namespace qalvenor::testing
