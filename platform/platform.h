#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The operating-system calls that the hold of a shared phone book and the making of new files
// rest on, one implementation per system (posix.cpp, windows.cpp). Paths are UTF-8. A failure
// throws SystemError; what is expected in normal work (a name already taken, a file gone) is a
// result instead.
namespace qalvenor::platform {

// A failed operating-system call: what was being done, with the system's own words and number.
class SystemError : public std::runtime_error {
 public:
  enum class Kind {
    NotFound,  // no such file or folder
    Exists,    // the name is taken
    Denied,    // not permitted, or the file is read-only
    ReadOnly,  // the file system is mounted read-only
    NoSpace,   // the disk or the quota is full
    InUse,     // the file is open elsewhere, which the share does not allow for this
    Other,
  };
  SystemError(Kind kind, int code, const std::string& message)
      : std::runtime_error(message), kind_(kind), code_(code) {}
  Kind kind() const noexcept { return kind_; }
  // errno on POSIX, GetLastError() on Windows.
  int code() const noexcept { return code_; }

 private:
  Kind kind_;
  int code_;
};

// --- Files -------------------------------------------------------------------------------------

// Makes the file `path` only if no file of that name exists, decided by the file system itself
// (on a share: by its server), writes `bytes` to it, flushes them to the disk and closes it.
// False, with nothing changed, when the name is taken. Where the write fails after the file was
// made, the file is removed again before the failure is thrown.
bool CreateExclusively(const std::string& path, std::string_view bytes);

// Writes `bytes` over the start of the existing file `path` (never making one), flushes them to
// the disk and closes it; the file keeps its length where it was longer. False when there is no
// such file.
bool OverwriteExisting(const std::string& path, std::string_view bytes);

// Makes or empties the file `path`, writes `bytes`, flushes them to the disk and closes it.
void WriteFile(const std::string& path, std::string_view bytes);

// The three above, where the bytes need not be flushed to the disk before the file is closed
// (Flush::No): a file on this computer's own disk that only has to be seen by other programs,
// not to survive a crash.
enum class Flush { ToDisk, No };
bool CreateExclusively(const std::string& path, std::string_view bytes, Flush flush);
bool OverwriteExisting(const std::string& path, std::string_view bytes, Flush flush);
void WriteFile(const std::string& path, std::string_view bytes, Flush flush);

enum class Cache {
  Use,     // as any program reads it, from this computer's caches where they hold it
  Bypass,  // from the disk or the server: the file's cached pages dropped first, and read
           // around the cache where the file system allows
};

// Up to `maxBytes` from the start of the file `path`; nullopt when there is no such file.
std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes, Cache cache);

// Drops what this computer caches of the file's data, so that the next reads come from the disk
// or the server. Does nothing where there is no such file.
void DropCachedData(const std::string& path) noexcept;

// Flushes the file's data to the disk.
void SyncFile(const std::string& path);
// Flushes a folder's entries (a new or renamed name in it) to the disk where the system can;
// some shares refuse, which is not a failure.
void SyncFolder(const std::string& folder) noexcept;

// Gives the closed file `from` the name `to` with a plain rename. Where `to` exists, POSIX
// replaces it and Windows fails (Kind::Exists): callers rename only to names of their own or
// where they know nothing is. False when `from` is gone.
bool Rename(const std::string& from, const std::string& to);

// Removes the closed file `path`, trying again for a moment (2 s, or `patienceMs`) while the
// share refuses because the file is still open (a client closes its handle on the server a little
// after close()). False when there is no such file.
bool Remove(const std::string& path);
bool Remove(const std::string& path, int patienceMs);

bool Exists(const std::string& path);

// The file's time of last modification as its file system keeps it (a share's: by the server's
// clock), in nanoseconds since 1970-01-01 UTC; nullopt when there is no such file.
std::optional<std::int64_t> ModificationTimeNs(const std::string& path);

enum class FileSystemKind {
  Local,   // lives on this computer's own disks or memory
  Shared,  // a network share, a FUSE mount, or a file system not known to be local
};
// The kind of the file system that `path` lies on; Shared where it cannot be found.
FileSystemKind KindOfFileSystem(const std::string& path) noexcept;

// --- This computer and process -----------------------------------------------------------------

// `count` random bytes from the system's source.
std::string RandomBytes(std::size_t count);

// This computer's name on the network; "unknown" where it cannot be had.
std::string ComputerName();

std::int64_t ProcessId() noexcept;
// Whether a process of that number runs on this computer (one run by another user counts).
bool ProcessRuns(std::int64_t pid) noexcept;

// A clock that never goes back and keeps running while the computer sleeps, in nanoseconds.
std::int64_t BootClockNs() noexcept;

}  // namespace qalvenor::platform
