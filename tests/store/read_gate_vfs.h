#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qalvenor::testing {

// A layer between the engine and the disk that stops a chosen read of a database file: registered
// with SQLite under kName, it passes everything to the default VFS, and once armed it fails the
// Nth read of a database file with an I/O error, or holds it until Release. Unlike FaultVfs it
// may be called from several threads: a cursor reads its table on a thread of its own.
class ReadGate {
 public:
  static constexpr const char* kName = "qalvenor-read-gate";

  // Registers the layer on first use.
  static ReadGate& Instance();

  // Starts counting the reads of database files afresh, stopping none.
  void Count();
  // Starts counting afresh and fails the `nth` read (1 for the next) and every later one.
  void FailFrom(int nth);
  // Starts counting afresh and holds the `nth` read until Release.
  void Hold(int nth);
  // Whether a read is being held, waiting up to `timeout` for one to be.
  bool WaitUntilHeld(std::chrono::milliseconds timeout);
  // Lets a held read go on; nothing more is stopped.
  void Release();

  int Reads() const;

  // For the layer's read method: the result code the read is to give, once it may go on.
  int Intercept();

 private:
  ReadGate();

  enum class Mode { Count, Fail, Hold };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = Mode::Count;
  int nth_ = 0;
  int reads_ = 0;
  bool held_ = false;
};

}  // namespace qalvenor::testing
