/*
 * Carries out the platform layer with POSIX and Linux calls. File functions open through OpenFile,
 * hold the descriptor in an Fd and move data with WriteSyncClose or ReadFrom, which deal with
 * short transfers and interrupted calls. Where a missing file or taken name is an expected answer,
 * errno is tested right after the call and becomes false or nullopt; other errors go to Fail,
 * except in the noexcept functions, which stay silent or give a fallback answer.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "platform/platform.h"
#include "platform/system.h"

namespace qalvenor::platform {
namespace {

// The kind steers callers: Remove, for one, tries again only on InUse, so moving an error into or
// out of that group changes what is retried.
SystemError::Kind KindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return SystemError::Kind::NotFound;
    case EEXIST:
      return SystemError::Kind::Exists;
    case EACCES:
    case EPERM:
      return SystemError::Kind::Denied;
    case EROFS:
      return SystemError::Kind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
      return SystemError::Kind::NoSpace;
    case EBUSY:
    case ETXTBSY:
      return SystemError::Kind::InUse;
    default:
      return SystemError::Kind::Other;
  }
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw SystemError(KindOf(error), error, what + " '" + path + "': " + std::strerror(error));
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now, reporting a failure (a share may report a failed write only here).
  int Close() noexcept {
    // The descriptor is forgotten even when close fails. Closing it again in the destructor could
    // hit a file that has since been given the same number.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int OpenFile(const std::string& path, int flags, mode_t mode = 0644) {
  int fd = -1;
  // A signal can interrupt an open that waits, on a network file system for instance; that is no
  // failure, so it is tried again.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes `bytes` at the start of `fd`, syncs (unless told not to) and closes it; throws on
// failure.
void WriteSyncClose(Fd& fd, const std::string& path, std::string_view bytes,
                    Flush flush = Flush::ToDisk) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take fewer bytes than asked. If 4096 of 10000 are taken, the next round writes the
    // remaining 5904 at offset 4096.
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("writing", path, errno);
    // No progress and no errno: reported as an I/O error, since going on could loop for ever.
    if (n == 0) Fail("writing", path, EIO);
    done += static_cast<std::size_t>(n);
  }
  if (flush == Flush::ToDisk && ::fsync(fd.get()) != 0) Fail("writing", path, errno);
  // Closed explicitly so that a late write error reaches the caller; the destructor would swallow
  // it.
  if (fd.Close() != 0) Fail("writing", path, errno);
}

// Reads up to `maxBytes` from the start of `fd` into `buffer`.
std::size_t ReadFrom(int fd, char* buffer, std::size_t maxBytes, const std::string& path) {
  std::size_t done = 0;
  while (done < maxBytes) {
    const ssize_t n = ::pread(fd, buffer + done, maxBytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("reading", path, errno);
    // The end of the file came before maxBytes; the caller gets the shorter count.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// O_DIRECT wants the buffer's address, the file offset and the length aligned; this value serves
// for the buffer and the length.
constexpr std::size_t kDirectAlign = 4096;

// Memory from aligned_alloc must go back through free, not delete.
struct FreeAligned {
  void operator()(char* p) const noexcept { std::free(p); }
};

// File systems whose data lives on this computer's own disks or memory (statfs f_type).
constexpr std::array<std::uint32_t, 22> kLocalFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlayfs (containers' root)
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x52654973,  // reiserfs
    0x3153464A,  // jfs
    0x3434,      // nilfs2
    0x4D44,      // vfat
    0x2011BAB0,  // exfat
    0x5346544E,  // ntfs (kernel driver)
    0x7366746E,  // ntfs3
    0x482B,      // hfsplus
    0x73717368,  // squashfs
    0x9660,      // iso9660
    0x15013346,  // udf
    0xE0F5E1E2,  // erofs
    0xF15F,      // ecryptfs
};

}  // namespace

bool CreateExclusively(const std::string& path, std::string_view bytes) {
  return CreateExclusively(path, bytes, Flush::ToDisk);
}

bool CreateExclusively(const std::string& path, std::string_view bytes, Flush flush) {
  // O_CREAT with O_EXCL makes the test for the name and the making one step, so of several callers
  // racing for a name only one gets true.
  Fd fd(OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == EEXIST) return false;
    Fail("making", path, errno);
  }
  try {
    WriteSyncClose(fd, path, bytes, flush);
  } catch (const SystemError&) {
    // When Close itself failed, the descriptor is already given up. The unlink then removes the
    // partly written file, so the name is free for another try.
    if (fd.valid()) fd.Close();
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

bool OverwriteExisting(const std::string& path, std::string_view bytes) {
  return OverwriteExisting(path, bytes, Flush::ToDisk);
}

bool OverwriteExisting(const std::string& path, std::string_view bytes, Flush flush) {
  // Without O_CREAT a missing file stays missing, and without O_TRUNC the old tail stays: 3 bytes
  // written over 10 leave the last 7 as they were.
  Fd fd(OpenFile(path, O_WRONLY | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    Fail("writing", path, errno);
  }
  WriteSyncClose(fd, path, bytes, flush);
  return true;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  WriteFile(path, bytes, Flush::ToDisk);
}

void WriteFile(const std::string& path, std::string_view bytes, Flush flush) {
  // O_TRUNC empties the file at the open, so a write that fails later does not bring the old
  // content back.
  Fd fd(OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
  if (!fd.valid()) Fail("writing", path, errno);
  WriteSyncClose(fd, path, bytes, flush);
}

std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes, Cache cache) {
  // Dropped first because the direct read may be refused, and the plain read that follows then
  // goes through the page cache.
  if (cache == Cache::Bypass) DropCachedData(path);
  // O_DIRECT reads around the page cache, where the file system allows it (tmpfs does not).
  Fd fd(cache == Cache::Bypass ? OpenFile(path, O_RDONLY | O_NOFOLLOW | O_DIRECT) : -1);
  if (!fd.valid() && cache == Cache::Bypass && errno == ENOENT) return std::nullopt;
  if (fd.valid()) {
    // Rounds up to whole blocks: 100 gives 4096 and 5000 gives 8192. The read may therefore fetch
    // more than was asked for, and the result is cut back to maxBytes.
    const std::size_t size = (maxBytes + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    std::unique_ptr<char, FreeAligned> buffer(
        static_cast<char*>(std::aligned_alloc(kDirectAlign, std::max(size, kDirectAlign))));
    if (!buffer) throw std::bad_alloc();
    try {
      const std::size_t n = ReadFrom(fd.get(), buffer.get(), size, path);
      return std::string(buffer.get(), std::min(n, maxBytes));
    } catch (const SystemError& error) {
      if (error.code() != EINVAL) throw;  // a file system that takes the flag but not the read
    }
  }
  Fd plain(OpenFile(path, O_RDONLY | O_NOFOLLOW));
  if (!plain.valid()) {
    if (errno == ENOENT) return std::nullopt;
    Fail("reading", path, errno);
  }
  // Room for all of maxBytes is taken before the read, however small the file is, then cut to what
  // was read.
  std::string content(maxBytes, '\0');
  content.resize(ReadFrom(plain.get(), content.data(), maxBytes, path));
  return content;
}

void DropCachedData(const std::string& path) noexcept {
  const Fd fd(OpenFile(path, O_RDONLY | O_NOFOLLOW));
  // Offset 0 with length 0 means the whole file. This is advice to the kernel, and pages not yet
  // written back stay cached.
  if (fd.valid()) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

void SyncFile(const std::string& path) {
  Fd fd(OpenFile(path, O_RDONLY));
  if (!fd.valid()) Fail("syncing", path, errno);
  if (::fsync(fd.get()) != 0) Fail("syncing", path, errno);
}

void SyncFolder(const std::string& folder) noexcept {
  // An empty folder name, as a path without a slash would give, stands for the current folder.
  const Fd fd(OpenFile(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY));
  if (fd.valid()) ::fsync(fd.get());
}

bool Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("renaming", from, errno);
}

// EBUSY and ETXTBSY leave here as Kind::InUse, the signal on which Remove waits and calls again.
bool system::RemoveOnce(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("removing", path, errno);
}

// access follows links, so a link to nothing counts as absent, as does a path that cannot be
// reached.
bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::int64_t> ModificationTimeNs(const std::string& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("looking at", path, errno);
  }
  // Widened before the multiplication so that it is done in 64 bits; 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec;
}

FileSystemKind KindOfFileSystem(const std::string& path) noexcept {
  struct statfs facts {};
  if (::statfs(path.c_str(), &facts) != 0) return FileSystemKind::Shared;
  // f_type is a signed type of differing width. Cut to 32 unsigned bits, a number with its top bit
  // set, such as 0x9123683E, still matches the table.
  const auto type = static_cast<std::uint32_t>(facts.f_type);
  const bool local = std::find(kLocalFileSystems.begin(), kLocalFileSystems.end(), type) !=
                     kLocalFileSystems.end();
  return local ? FileSystemKind::Local : FileSystemKind::Shared;
}

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(bytes.data() + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Leaves the loop with `done` bytes filled; the rest comes from random_device below, one call
    // for each byte.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < count) {
    std::random_device device;
    for (std::size_t i = done; i < count; ++i) bytes[i] = static_cast<char>(device());
  }
  return bytes;
}

std::string ComputerName() {
  // Zeroed, with the last byte held back from gethostname, so the name is terminated even where it
  // was cut short.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "unknown";
  return name.data();
}

std::int64_t ProcessId() noexcept {
  return ::getpid();
}

bool ProcessRuns(std::int64_t pid) noexcept {
  // kill takes 0 and negative numbers as process groups, so they must not reach it; the upper
  // bound keeps the cast to pid_t from changing the number.
  if (pid <= 0 || pid > 0x3fffffff) return false;
  // Signal 0 delivers nothing and only checks that the process can be signalled. EPERM means it
  // exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::int64_t BootClockNs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // Seconds are widened first so that the product is computed in 64 bits.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace qalvenor::platform
