#pragma once

#include <array>
#include <cstddef>

namespace qalvenor::testing {

// A layer between the engine and the disk that fails chosen calls: registered with SQLite under
// kName, it passes everything to the default VFS except the Nth write, sync or truncate of the
// database file or its rollback journal once armed, which it fails with an I/O error or a full
// disk, once or from then on.
class FaultVfs {
 public:
  static constexpr const char* kName = "qalvenor-faults";
  enum class Call { Write, Sync, Truncate };
  enum class Failure { IoError, DiskFull };

  // Registers the layer on first use.
  static FaultVfs& Instance();

  // Starts counting calls afresh and fails the `nth` call of `call` (1 for the first), and every
  // later one when `persistent`.
  void Arm(Call call, int nth, Failure failure, bool persistent);
  // In addition to the armed fault, fails the `nth` call of `call` once (with the armed fault's
  // kind of failure): a failed write is what makes the engine truncate, when it rolls back.
  void AlsoFailOnce(Call call, int nth);
  // Counts calls without failing any.
  void Count();
  // Fails nothing more; the counts stay readable.
  void Clear();

  int Calls(Call call) const { return calls_[Index(call)]; }
  int FaultsInjected() const { return injected_; }

  // For the layer's file methods: whether this call is to fail, counting it.
  int Intercept(Call call);

 private:
  FaultVfs();
  static std::size_t Index(Call call) { return static_cast<std::size_t>(call); }

  std::array<int, 3> calls_{};
  bool armed_ = false;
  Call call_ = Call::Write;
  int nth_ = 0;
  Failure failure_ = Failure::IoError;
  bool persistent_ = false;
  bool also_ = false;
  Call also_call_ = Call::Write;
  int also_nth_ = 0;
  int injected_ = 0;
};

const char* NameOf(FaultVfs::Call call);
const char* NameOf(FaultVfs::Failure failure);

}  // namespace qalvenor::testing
