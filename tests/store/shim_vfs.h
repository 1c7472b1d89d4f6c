#pragma once

namespace qalvenor::testing {

// A layer between the engine and the disk for tests: registered with SQLite under its name, it
// passes every call to the default VFS, letting a hook see (and fail) the reads, writes, syncs
// and truncates of the files it watches before they happen.
class ShimVfs {
 public:
  enum class Call { Read, Write, Sync, Truncate };
  // The files whose calls the hook sees.
  enum class Watch { Database, DatabaseAndJournal };
  // SQLITE_OK lets the call through; any other code fails it with that code.
  using Hook = int (*)(Call call);

  // Registers the layer `name` (a string that lives as long as the program). Throws
  // std::runtime_error when it cannot.
  static void Register(const char* name, Watch watch, Hook hook);
};

}  // namespace qalvenor::testing
