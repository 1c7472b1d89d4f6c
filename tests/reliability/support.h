#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/recordset.h"
#include "tests/reliability/token_entry.h"

namespace qalvenor::reliability {

// The three fields of an entry, in the order of the table.
inline constexpr auto& kFieldList = qalvenor::kFieldNames;

// An entry's texts as the values AddNew and Update take, in the order of kFieldList.
std::array<Value, kFieldCount> StoreValues(const Entry& texts);

// The file opened through the store as the program opens it: a connection and its cursor over
// "PHON". Throws the store's error when the file cannot be opened. `staleHoldMs`, where not 0,
// sets how long a stopped computer's hold keeps it out of a shared folder.
struct StoreBook {
  explicit StoreBook(const std::filesystem::path& db, int staleHoldMs = 0);
  store::Connection connection;
  store::Recordset cursor;
};

// The entries of a phone book as read back through the store: the token of each whole entry, in
// table order, and the number of entries that are not whole.
struct StoredTokens {
  std::vector<std::string> tokens;
  std::size_t torn = 0;
};

// Opens the file through the store, as the program does, and reads every entry; throws the
// store's error when the file cannot be opened.
StoredTokens ReadTokensThroughStore(const std::filesystem::path& db);

// The result of PRAGMA integrity_check through a connection of its own ("ok" when sound).
std::string IntegrityCheck(const std::filesystem::path& db);

// The reliability worker's executable.
const char* WorkerProgram();

// Starts the reliability worker with these arguments; its standard output goes to `stdoutFd`
// unless that is -1.
pid_t SpawnWorker(const std::vector<std::string>& args, int stdoutFd = -1);

// Everything readable from `fd` until its writers are gone.
std::string ReadAll(int fd);

// Makes a file immutable (chattr +i, which holds even for root) for the life of the object, and
// always undoes it.
class Immutable {
 public:
  explicit Immutable(std::filesystem::path file);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  std::filesystem::path file_;
  bool set_ = false;
};

// A small tmpfs mounted at `where` (created) for the life of the object, and always unmounted.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path where, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// A file of `bytes` bytes, to take space that a test frees later.
void WriteBallast(const std::filesystem::path& file, std::size_t bytes);

// An environment variable as a number, or `fallback` when it is unset or empty.
long EnvNumber(const char* name, long fallback);

}  // namespace qalvenor::reliability
