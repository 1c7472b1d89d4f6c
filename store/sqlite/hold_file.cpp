#include "store/sqlite/hold_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

#include "store/error.h"

namespace qalvenor::sqlite {
namespace {

using store::ErrorKind;
using store::Failure;

// Every lock file has this length, so a reader never depends on a cached file size.
constexpr std::size_t kLockBytes = 256;
constexpr std::size_t kHostChars = 64;
constexpr std::string_view kTitle = "qalvenor phone book hold\n";

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string SystemError(int error) {
  return std::strerror(error);
}

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "unknown";
  return name.data();
}

std::string RandomToken() {
  std::array<unsigned char, 16> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// A host name as another computer wrote it, fit to show: at most 64 bytes, control characters
// replaced.
std::string Printable(std::string_view text) {
  std::string shown(text.substr(0, kHostChars));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

// The value of "key=" in a lock file's content, or empty.
std::string_view Field(std::string_view content, std::string_view key) {
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

std::string HolderOf(std::string_view content) {
  return Printable(Field(content, "host"));
}

// The content of the lock file at `path`; nullopt when there is none.
std::optional<std::string> ReadLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure(ErrorKind::Io,
                  "the lock file '" + path + "' cannot be read: " + SystemError(errno));
  }
  // A lock file is written whole with one write, so one read gives it whole: reading on to its
  // end would cost another round trip to the server. (Were one ever to come back short, the
  // content would not match: the hold would count as lost, or the other holder as alive.)
  std::string content(kLockBytes * 4, '\0');
  ssize_t n = 0;
  do {
    n = read(fd, content.data(), content.size());
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  if (n < 0) {
    throw Failure(ErrorKind::Io,
                  "the lock file '" + path + "' cannot be read: " + SystemError(error));
  }
  content.resize(static_cast<std::size_t>(n));
  return content;
}

bool WriteWhole(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n =
        pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fsync(fd) == 0;
}

ErrorKind KindOfCreateError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    default:
      return ErrorKind::Io;
  }
}

std::string OnComputer(const std::string& host) {
  return host.empty() ? "on another computer" : "on the computer '" + host + "'";
}

}  // namespace

HoldFile::HoldFile(std::string lockPath, int staleAfterMs)
    : path_(std::move(lockPath)),
      want_path_(path_ + ".want"),
      stale_ns_(static_cast<std::int64_t>(staleAfterMs) * 1'000'000),
      host_(Printable(HostName())) {}

HoldFile::~HoldFile() {
  Release();
}

std::string HoldFile::Content() const {
  std::string content(kTitle);
  content += "host=" + host_ + "\n";
  content += "pid=" + std::to_string(getpid()) + "\n";
  content += "token=" + token_ + "\n";
  content += "count=" + std::to_string(count_) + "\n";
  content.resize(kLockBytes - 1, ' ');
  content += '\n';
  return content;
}

bool HoldFile::Valid() const noexcept {
  return fd_ >= 0 && Now() < lease_end_.load(std::memory_order_acquire);
}

void HoldFile::Take(int waitMs) {
  const std::int64_t deadline = Now() + static_cast<std::int64_t>(waitMs) * 1'000'000;
  std::minstd_rand pause(static_cast<unsigned>(Now()));
  // A lock file that is gone by the time it is read is tried for again at once, however long
  // the wait has been; only so often, should others keep making and removing theirs.
  int freeAgain = 100;
  for (;;) {
    if (TryCreate()) return;
    const std::optional<std::string> content = ReadLock(path_);
    if (content) {
      Observe(*content);
      if (Now() - seen_->since >= stale_ns_) {
        TakeOver(*content);
        continue;
      }
    } else if (freeAgain-- > 0) {
      continue;
    }
    if (Now() >= deadline) {
      throw Failure(ErrorKind::Busy,
                    "the phone book is in use " + OnComputer(holder_) +
                        ", which holds it on this shared folder (waited " + std::to_string(waitMs) +
                        " ms)",
                    holder_);
    }
    // Asks a holder that keeps the hold between its operations to let go of it.
    const int want = open(want_path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (want >= 0) close(want);
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + pause() % 30));
  }
}

bool HoldFile::Wanted() const noexcept {
  return access(want_path_.c_str(), F_OK) == 0;
}

void HoldFile::Observe(const std::string& content) {
  holder_ = HolderOf(content);
  if (!seen_ || seen_->content != content) seen_ = Seen{content, Now()};
}

namespace {

// Makes the lock file exclusively; -1 when another's is there. sshfs reports an exclusive create
// of a file that another mount made as "not permitted" (the SFTP server's generic failure), and
// the file may be gone again by the time that is looked at: only a refusal that stays while no
// lock file is there is a real one.
int CreateExclusively(const std::string& path) {
  int refusals = 0;
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EEXIST) return -1;
    const bool maybeTaken = error == EPERM || error == EACCES;
    if (maybeTaken && access(path.c_str(), F_OK) == 0) return -1;
    if (!maybeTaken || ++refusals >= 20) {
      throw Failure(KindOfCreateError(error),
                    "on a shared folder the phone book is only opened while a lock file beside it "
                    "holds it, and the lock file '" +
                        path + "' cannot be made: " + SystemError(error));
    }
  }
}

}  // namespace

bool HoldFile::TryCreate() {
  const std::int64_t start = Now();
  const int fd = CreateExclusively(path_);
  if (fd < 0) return false;
  token_ = RandomToken();
  count_ = 0;
  const std::string content = Content();
  if (!WriteWhole(fd, content)) {
    const int error = errno;
    close(fd);
    unlink(path_.c_str());
    throw Failure(error == ENOSPC ? ErrorKind::DiskFull : ErrorKind::Io,
                  "the lock file '" + path_ + "' cannot be written: " + SystemError(error));
  }
  // After a take-over, a moment for any other computer that moved the stale lock file at the
  // same time to find it moved the wrong one and put it back, before this one counts.
  if (took_over_) {
    took_over_ = false;
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::min<std::int64_t>(stale_ns_ / 10, 200'000'000)));
  }
  const std::optional<std::string> back = ReadLock(path_);
  if (back != content) {
    close(fd);
    return false;
  }
  fd_ = fd;
  seen_.reset();
  holder_.clear();
  unlink(want_path_.c_str());  // whoever else still waits asks again
  lease_end_.store(start + stale_ns_ / 2, std::memory_order_release);
  stopping_ = false;
  renewer_ = std::thread([this] { RenewWhileHeld(); });
  return true;
}

void HoldFile::TakeOver(const std::string& stale) {
  seen_.reset();
  const std::string aside = path_ + "." + RandomToken();
  if (rename(path_.c_str(), aside.c_str()) != 0) return;  // gone, or another moved it first
  const std::optional<std::string> moved = ReadLock(aside);
  if (moved == stale) {
    unlink(aside.c_str());
    took_over_ = true;
    return;
  }
  // A lock file made after the stale one was judged stale: it goes back, unless yet another has
  // been made meanwhile (its holder then finds its hold gone when it confirms it).
  if (link(aside.c_str(), path_.c_str()) != 0) {
    // Nothing more can be done without removing someone's lock file.
  }
  unlink(aside.c_str());
}

void HoldFile::RenewWhileHeld() {
  const auto every = std::chrono::nanoseconds(stale_ns_ / 6);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
    lock.unlock();
    Renew();
    lock.lock();
  }
}

void HoldFile::Renew() {
  const std::int64_t start = Now();
  // A lease that ran out is never renewed: someone may be taking the hold over already.
  if (start >= lease_end_.load(std::memory_order_acquire)) return;
  ++count_;
  const std::string content = Content();
  try {
    if (WriteWhole(fd_, content) && ReadLock(path_) == content) {
      lease_end_.store(start + stale_ns_ / 2, std::memory_order_release);
      return;
    }
  } catch (const Failure&) {
    return;  // a failed read is tried again at the next renewal; the lease keeps running out
  }
  // The lock file by its name is another's: the hold is lost.
  try {
    if (const auto now = ReadLock(path_); now && Field(*now, "token") != token_) {
      lease_end_.store(0, std::memory_order_release);
    }
  } catch (const Failure&) {
    // Unreadable now: the lease keeps running out unless the next renewal confirms it.
  }
}

void HoldFile::Confirm() {
  const std::optional<std::string> content = ReadLock(path_);
  if (content && Field(*content, "token") == token_ && Valid()) return;
  holder_ = content ? HolderOf(*content) : std::string();
  lease_end_.store(0, std::memory_order_release);
  throw Failure(
      ErrorKind::HeldElsewhere,
      "this computer's hold of the phone book on a shared folder ran out before the "
      "write was finished" +
          (holder_.empty() ? std::string() : ", and the computer '" + holder_ + "' holds it now") +
          "; nothing was stored",
      holder_);
}

void HoldFile::Release() noexcept {
  if (renewer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    renewer_.join();
  }
  if (fd_ < 0) return;
  try {
    if (Valid()) {
      const std::optional<std::string> content = ReadLock(path_);
      if (content && Field(*content, "token") == token_ && Valid()) unlink(path_.c_str());
    }
  } catch (const Failure&) {
    // Left in place: it stops being renewed, and another computer takes it over.
  }
  close(fd_);
  fd_ = -1;
  lease_end_.store(0, std::memory_order_release);
}

}  // namespace qalvenor::sqlite
