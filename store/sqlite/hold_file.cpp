#include "store/sqlite/hold_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "store/error.h"
#include "util/text.h"

namespace qalvenor::sqlite {
namespace {

using platform::Cache;
using platform::SystemError;
using store::ErrorKind;
using store::Failure;

// Every lock file has this length, so a reader never depends on a cached file size.
constexpr std::size_t kLockBytes = 256;
constexpr std::size_t kHostChars = 64;
constexpr std::string_view kTitle = "qalvenor phone book hold\n";
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kCoarseTimeNs = 1000 * kMs;

std::int64_t Now() {
  return platform::BootClockNs();
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string RandomToken() {
  return Hex(platform::RandomBytes(16));
}

// This computer's wall clock, for people to read ("2026-12-25 16:50 UTC").
std::string UtcNow() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
  const std::chrono::year_month_day date{day};
  const long long inDay = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                inDay / 3600, inDay % 3600 / 60);
  return text;
}

// The seconds since 1970 of a time as UtcNow writes it; nothing for any other text.
std::optional<std::int64_t> SecondsOfUtc(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  char zone[4] = {};
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u %2u:%2u %3s", &year, &month, &day, &hour, &minute,
                  zone) != 6 ||
      std::string_view(zone) != "UTC" || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60;
}

// This computer's wall clock in seconds since 1970, `aheadMs` from now.
std::int64_t WallSecondsIn(std::int64_t aheadMs) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return (now + aheadMs + 999) / 1000;
}

// Text as another computer wrote it, fit to show: at most 64 bytes, control characters replaced.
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

HoldWait::Lock KindOfLock(std::string_view content) {
  if (content.find_first_not_of(std::string_view(" \n\t\r\0", 5)) == std::string_view::npos) {
    return HoldWait::Lock::Empty;
  }
  if (!content.starts_with(kTitle) || Field(content, "token").empty()) {
    return HoldWait::Lock::Garbled;
  }
  return HoldWait::Lock::Held;
}

ErrorKind KindOfSystemError(const SystemError& error) {
  switch (error.kind()) {
    case SystemError::Kind::Denied:
    case SystemError::Kind::ReadOnly:
      return ErrorKind::ReadOnly;
    case SystemError::Kind::NoSpace:
      return ErrorKind::DiskFull;
    default:
      return ErrorKind::Io;
  }
}

// The content of the lock file at `path`, on a share read from the server rather than this
// computer's cache; nullopt when there is none.
std::optional<std::string> ReadLock(const std::string& path, const LockIo& io) {
  try {
    return platform::ReadFile(path, kLockBytes * 4, io.cache);
  } catch (const SystemError& error) {
    throw Failure(ErrorKind::Io, "the lock file '" + path + "' cannot be read (" +
                                     std::string(error.what()) + ")");
  }
}

// Makes the lock file exclusively; false when another's is there. sshfs reports an exclusive
// create of a file that another mount made as "not permitted" (the SFTP server's generic
// failure), and the file may be gone again by the time that is looked at: only a refusal that
// stays while no lock file is there is a real one.
bool CreateLock(const std::string& path, const std::string& content, const LockIo& io) {
  for (int refusals = 0;; ++refusals) {
    try {
      return platform::CreateExclusively(path, content, io.flush);
    } catch (const SystemError& error) {
      const bool maybeTaken = error.kind() == SystemError::Kind::Denied;
      if (maybeTaken && platform::Exists(path)) return false;
      if (!maybeTaken || refusals >= 20) {
        throw Failure(KindOfSystemError(error),
                      "on a shared folder the phone book is only opened while a lock file beside "
                      "it holds it, and the lock file cannot be made (" +
                          std::string(error.what()) + ")");
      }
    }
  }
}

// How many lock files moved aside a hold remembers to remove later; past that (a folder that
// refuses every removal) the oldest is forgotten and left.
constexpr std::size_t kMostLeftAside = 16;
// The pause before a lock file moved aside whose removal was refused otherwise than as in use is
// tried once more.
constexpr auto kAsideAgainPause = std::chrono::milliseconds(100);
// How long, in all, the end of a hold object waits for lock files moved aside that are still in
// use: it is their last chance, and the connection's close should not wait long on them.
constexpr int kAsideAtEndMs = 1000;

// Removes the file `aside`, moved aside by this process, trying again for up to `patienceMs`
// while it is in use; the kind of refusal when it is still there, nothing when it is gone.
std::optional<SystemError::Kind> RemoveAside(const std::string& aside, const LockIo& io,
                                             int patienceMs) noexcept {
  try {
    io.remove_aside(aside, patienceMs);
    return std::nullopt;
  } catch (const SystemError& error) {
    // A folder gone too leaves nothing to remove.
    if (error.kind() == SystemError::Kind::NotFound) return std::nullopt;
    return error.kind();
  } catch (...) {
    return SystemError::Kind::Other;
  }
}

// Remembers `aside` in `leftAside` unless it could be removed. A refusal other than "in use" (an
// SMB client may report a handle the server still counts as "permission denied" or as an
// input/output error) is tried once more after a short pause.
void RemoveOrRemember(const std::string& aside, const LockIo& io, int patienceMs,
                      std::vector<std::string>& leftAside) noexcept {
  std::optional<SystemError::Kind> refused = RemoveAside(aside, io, patienceMs);
  if (refused && *refused != SystemError::Kind::InUse) {
    std::this_thread::sleep_for(kAsideAgainPause);
    refused = RemoveAside(aside, io, 0);
  }
  if (!refused) return;
  try {
    if (leftAside.size() >= kMostLeftAside) leftAside.erase(leftAside.begin());
    leftAside.push_back(aside);
  } catch (...) {
    // Out of memory: left beside the phone book.
  }
}

// Renames the closed lock file aside, then removes what it moved if `remove` says so and puts
// anything else back where it was, unless another lock file has been made there meanwhile. A
// lock file is never removed by its name: between reading and removing it, another process may
// have made a new one there. False when there was nothing to move, or the share refused to move
// it (it is open: being read or renewed). The file moved aside has just been read, which the
// server of an SMB client may go on counting as open for a while: its removal is tried again for
// up to `patienceMs`, and where it is still refused its name goes into `leftAside`, to be tried
// again later.
template <typename Predicate>
bool MoveAsideAndRemoveIf(const std::string& path, const LockIo& io, int patienceMs,
                          Predicate remove, std::vector<std::string>& leftAside) {
  const std::string aside = path + "." + RandomToken();
  try {
    if (!platform::Rename(path, aside)) return false;
  } catch (const SystemError&) {
    return false;
  }
  try {
    const std::optional<std::string> moved = ReadLock(aside, io);
    if (moved && !remove(*moved)) platform::CreateExclusively(path, *moved, io.flush);
  } catch (...) {
    // Left aside, whatever it was: a hold that was moved aside counts as lost to its holder.
  }
  RemoveOrRemember(aside, io, patienceMs, leftAside);
  return true;
}

store::Holder::Lock LockOf(HoldWait::Lock lock) {
  switch (lock) {
    case HoldWait::Lock::Empty:
      return store::Holder::Lock::Empty;
    case HoldWait::Lock::Garbled:
      return store::Holder::Lock::Garbled;
    case HoldWait::Lock::Held:
      break;
  }
  return store::Holder::Lock::Held;
}

store::Holder HolderOf(const HoldWait& wait) {
  store::Holder holder(wait.holder);
  holder.since_s = wait.since_s;
  holder.lock = LockOf(wait.lock);
  return holder;
}

std::string OnComputer(const std::string& host) {
  return host.empty() ? "on another computer" : "on the computer '" + host + "'";
}

std::string Seconds(std::int64_t ms) {
  return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

std::string LockFileFor(const std::string& databasePath) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(PathFromUtf8(databasePath), ec);
  return (ec ? databasePath : Utf8FromPath(file)) + ".lock";
}

LockIo LockIo::For(bool onLocalDisk) {
  return {onLocalDisk ? Cache::Use : Cache::Bypass,
          onLocalDisk ? platform::Flush::No : platform::Flush::ToDisk};
}

HoldFile::HoldFile(std::string lockPath, int staleAfterMs, bool onLocalDisk)
    : HoldFile(std::move(lockPath), staleAfterMs, LockIo::For(onLocalDisk)) {}

HoldFile::HoldFile(std::string lockPath, int staleAfterMs, LockIo io)
    : path_(std::move(lockPath)),
      io_(std::move(io)),
      want_path_(path_ + ".want"),
      stale_ns_(static_cast<std::int64_t>(staleAfterMs) * kMs),
      host_(Printable(platform::ComputerName())) {}

HoldFile::~HoldFile() {
  Release();
  if (renewer_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    renewer_.join();
  }
  RemoveLeftAside(kAsideAtEndMs);
}

int HoldFile::LongestTakeOverMs(int staleAfterMs) {
  // The stale time by the server's clock and a second for coarse file times, the quarter more
  // that the content must stay unchanged for a process that began looking only then, and room
  // for a slow share.
  return staleAfterMs + 1000 + staleAfterMs / 4 + 2000;
}

std::string HoldFile::Content() const {
  std::string content(kTitle);
  content += "host=" + host_ + "\n";
  content += "pid=" + std::to_string(platform::ProcessId()) + "\n";
  content += "since=" + since_ + "\n";
  content += "token=" + token_ + "\n";
  content += "count=" + std::to_string(count_) + "\n";
  content.resize(kLockBytes - 1, ' ');
  content += '\n';
  return content;
}

bool HoldFile::Valid() const noexcept {
  return taken_ && Now() < lease_end_.load(std::memory_order_acquire);
}

std::int64_t HoldFile::LeaseLeftMs() const noexcept {
  if (!taken_) return 0;
  return std::max<std::int64_t>(0, (lease_end_.load(std::memory_order_acquire) - Now()) / kMs);
}

// A lock file moved aside is removed at most this long after: it names no hold any more, and
// a holder letting go or a waiter taking over should not wait on it for long.
int HoldFile::AsidePatienceMs() const noexcept {
  return static_cast<int>(stale_ns_ / 3 / kMs);
}

store::Holder HoldFile::holder() const {
  const std::lock_guard<std::mutex> lock(facts_mutex_);
  return holder_;
}

std::string HoldFile::LostBecause() const {
  const std::lock_guard<std::mutex> lock(facts_mutex_);
  return lost_because_;
}

void HoldFile::Take(int waitMs, const HoldWaitObserver& observer) {
  RemoveLeftAside(0);
  const std::int64_t start = Now();
  const std::int64_t deadline = start + static_cast<std::int64_t>(waitMs) * kMs;
  std::minstd_rand pause(static_cast<unsigned>(start));
  {
    const std::lock_guard<std::mutex> lock(facts_mutex_);
    lost_because_.clear();
  }
  HoldWait wait;
  std::int64_t nextReport = start;
  bool heard = false;
  const auto over = [&] {
    StopWaiting();
    if (!heard) return;
    wait.over = true;
    observer(wait);
  };
  // A lock file that is gone by the time it is read is tried for again at once, however long
  // the wait has been; only so often, should others keep making and removing theirs.
  int freeAgain = 100;
  try {
    for (;;) {
      if (TryCreate()) break;
      const std::optional<std::string> content = ReadLock(path_, io_);
      if (content) {
        if (JudgedStale(*content, wait)) {
          TakeOver(*content);
          continue;
        }
      } else if (freeAgain-- > 0) {
        continue;
      }
      const std::int64_t now = Now();
      wait.waited_ms = (now - start) / kMs;
      if (now >= deadline) {
        std::string message;
        if (wait.lock == HoldWait::Lock::Held) {
          message = "the phone book is in use " + OnComputer(wait.holder) +
                    (wait.since.empty() ? "" : " since " + wait.since) +
                    ", which holds it on this shared folder (waited " + Seconds(wait.waited_ms) +
                    ")";
        } else {
          message = "the lock file '" + path_ + "' beside the phone book is " +
                    (wait.lock == HoldWait::Lock::Empty
                         ? "empty (a computer stopped while making it, or it was emptied by hand)"
                         : "not one of this program's (it was changed by hand or by another "
                           "program)") +
                    "; waited " + Seconds(wait.waited_ms);
        }
        if (wait.takeover_in_ms >= 0) {
          message += "; should it not be renewed, it can be taken over in " +
                     Seconds(wait.takeover_in_ms) + ": try again then";
        }
        store::Holder holder = HolderOf(wait);
        if (wait.takeover_in_ms >= 0) holder.free_at_s = WallSecondsIn(wait.takeover_in_ms);
        throw Failure(ErrorKind::Busy, message, std::move(holder));
      }
      // Asks a holder that keeps the hold between its operations to let go of it.
      if (!platform::Exists(want_path_)) {
        try {
          platform::WriteFile(want_path_, "w", io_.flush);
          wrote_want_ = true;
        } catch (const SystemError&) {
        }
      }
      if (observer && now >= nextReport) {
        heard = true;
        observer(wait);
        nextReport = now + 250 * kMs;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + pause() % 30));
    }
  } catch (...) {
    over();
    throw;
  }
  over();
}

void HoldFile::StopWaiting() noexcept {
  seen_.reset();
  if (!wrote_want_) return;
  wrote_want_ = false;
  try {
    platform::Remove(want_path_);
  } catch (const SystemError&) {
    // Open elsewhere at the moment: whoever takes the hold next removes it.
  }
}

bool HoldFile::Wanted() const noexcept {
  return platform::Exists(want_path_);
}

bool HoldFile::JudgedStale(const std::string& content, HoldWait& wait) {
  const std::int64_t now = Now();
  if (!seen_ || seen_->content != content) {
    seen_ = Seen{content, now, 0, false};
    wait.lock = KindOfLock(content);
    wait.holder = Printable(Field(content, "host"));
    wait.since = Printable(Field(content, "since"));
    wait.since_s = SecondsOfUtc(wait.since);
    wait.takeover_in_ms = -1;
    const std::lock_guard<std::mutex> lock(facts_mutex_);
    holder_ = HolderOf(wait);
  }
  Seen& seen = *seen_;
  if (HolderIsGoneFromThisComputer(content)) return true;
  if (!seen.server_stale && now >= seen.stale_at) {
    // The lock file's age by the server's clock: the modification time of the ".want" file just
    // written, against the lock file's. Where that cannot be had, by this computer's clock since
    // the content was first seen.
    std::optional<std::int64_t> age;
    try {
      platform::WriteFile(want_path_, "w", io_.flush);
      wrote_want_ = true;
      const std::optional<std::int64_t> serverNow = platform::ModificationTimeNs(want_path_);
      const std::optional<std::int64_t> written = platform::ModificationTimeNs(path_);
      if (serverNow && written) age = *serverNow - *written;
    } catch (const SystemError&) {
    }
    if (!age) age = now - seen.since;
    // Some shares keep times to the second (sshfs), which can make a lock file look up to a
    // second older than it is.
    const std::int64_t staleAge = stale_ns_ + kCoarseTimeNs;
    seen.server_stale = *age >= staleAge;
    seen.stale_at = seen.server_stale ? now : now + (staleAge - *age);
  }
  // The content must also stay unchanged a while by this computer's clock: longer than the
  // holder renews, so a modification time from a cache cannot make a live hold look stale.
  const std::int64_t ready = std::max(seen.stale_at, seen.since + stale_ns_ / 4);
  wait.takeover_in_ms = std::max<std::int64_t>(0, (ready - now) / kMs);
  return seen.server_stale && now >= ready;
}

bool HoldFile::HolderIsGoneFromThisComputer(const std::string& content) const {
  if (KindOfLock(content) != HoldWait::Lock::Held || Printable(Field(content, "host")) != host_) {
    return false;
  }
  std::int64_t pid = 0;
  for (const char c : Field(content, "pid")) {
    if (c < '0' || c > '9' || pid > 100'000'000) return false;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 && pid != platform::ProcessId() && !platform::ProcessRuns(pid);
}

bool HoldFile::TryCreate() {
  const std::int64_t start = Now();
  token_ = RandomToken();
  since_ = UtcNow();
  count_ = 0;
  const std::string content = Content();
  if (!CreateLock(path_, content, io_)) return false;
  // A moment before the lock file counts: after a take-over, for any other process that moved
  // the stale lock file at the same time to find it moved the wrong one and put it back; on a
  // share, for a client whose "exclusive" create only looks first and then makes the file
  // afresh (smbnetfs), and so may have just overwritten this one.
  if (took_over_ || io_.cache == Cache::Bypass) {
    took_over_ = false;
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::min<std::int64_t>(stale_ns_ / 10, 200 * kMs)));
  }
  if (ReadLock(path_, io_) != content) return false;  // another's now: it is not removed
  lease_end_.store(start + stale_ns_ / 2, std::memory_order_release);
  taken_ = true;
  lock_gone_ = false;
  {
    const std::lock_guard<std::mutex> lock(facts_mutex_);
    holder_ = {};
  }
  try {
    platform::Remove(want_path_);  // whoever else still waits asks again
  } catch (const SystemError&) {
  }
  wrote_want_ = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    renewing_ = true;
    ++holds_;
  }
  wake_.notify_all();
  if (!renewer_.joinable()) renewer_ = std::thread([this] { RenewWhileHeld(); });
  return true;
}

void HoldFile::TakeOver(const std::string& stale) {
  seen_.reset();
  if (MoveAsideAndRemoveIf(
          path_, io_, AsidePatienceMs(), [&](const std::string& moved) { return moved == stale; },
          left_aside_)) {
    took_over_ = true;
  }
}

void HoldFile::RenewWhileHeld() {
  const auto every = std::chrono::nanoseconds(stale_ns_ / 6);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!renewing_) {
      wake_.wait(lock, [this] { return stopping_ || renewing_; });
      continue;
    }
    const std::uint64_t hold = holds_;
    if (wake_.wait_for(lock, every,
                       [&] { return stopping_ || !renewing_ || holds_ != hold; })) {
      continue;
    }
    renewal_running_ = true;
    lock.unlock();
    Renew();
    lock.lock();
    renewal_running_ = false;
    wake_.notify_all();
  }
}

void HoldFile::StopRenewing() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  renewing_ = false;
  wake_.notify_all();
  wake_.wait(lock, [this] { return !renewal_running_; });
}

void HoldFile::Lose(const std::optional<std::string>& found) {
  lease_end_.store(0, std::memory_order_release);
  std::string because;
  store::Holder holder;
  if (!found) {
    holder.lock = store::Holder::Lock::Removed;
    because = "the lock file '" + path_ + "' was removed while this computer held the phone book";
  } else {
    switch (KindOfLock(*found)) {
      case HoldWait::Lock::Empty:
        holder.lock = store::Holder::Lock::Empty;
        because = "the lock file '" + path_ + "' was emptied while this computer held the phone book";
        break;
      case HoldWait::Lock::Garbled:
        holder.lock = store::Holder::Lock::Garbled;
        because = "the lock file '" + path_ +
                  "' was overwritten with something else while this computer held the phone book";
        break;
      case HoldWait::Lock::Held:
        holder.computer = Printable(Field(*found, "host"));
        holder.since_s = SecondsOfUtc(Printable(Field(*found, "since")));
        because = "another process " + OnComputer(holder.computer) + " took the hold over";
        break;
    }
  }
  const std::lock_guard<std::mutex> lock(facts_mutex_);
  if (lost_because_.empty()) {
    lost_because_ = because;
    holder_ = std::move(holder);
  }
}

bool HoldFile::IsOwn(const std::optional<std::string>& content) const {
  return content && KindOfLock(*content) == HoldWait::Lock::Held &&
         Field(*content, "token") == token_;
}

void HoldFile::Renew() {
  const std::int64_t start = Now();
  const std::int64_t leaseEnd = lease_end_.load(std::memory_order_acquire);
  // A lease that ran out is never renewed: someone may be taking the hold over already. Its lock
  // file, if nobody took it, goes, so that nobody waits for it the whole stale time.
  if (start >= leaseEnd) {
    RemoveIfOwn();
    return;
  }
  try {
    const std::optional<std::string> found = ReadLock(path_, io_);
    if (!IsOwn(found)) return Lose(found);
    ++count_;
    const std::string content = Content();
    if (!platform::OverwriteExisting(path_, content, io_.flush)) return Lose(std::nullopt);
    const std::optional<std::string> back = ReadLock(path_, io_);
    if (back != content) return Lose(back);
    // Renewed only if the lease ran all along: a pause between the look and the write ends it.
    if (Now() < leaseEnd) lease_end_.store(start + stale_ns_ / 2, std::memory_order_release);
  } catch (...) {
    // Tried again at the next renewal; the lease keeps running out meanwhile.
  }
}

void HoldFile::Confirm() {
  const std::optional<std::string> found = ReadLock(path_, io_);
  if (IsOwn(found) && Valid()) return;
  if (Valid()) {
    Lose(found);
  } else {
    lease_end_.store(0, std::memory_order_release);
    if (IsOwn(found)) {
      const std::lock_guard<std::mutex> lock(facts_mutex_);
      if (lost_because_.empty()) {
        lost_because_ = "this computer's lease of it ran out (it was paused, or cut off from the "
                        "shared folder, for longer than the lease)";
        holder_ = {};
        holder_.lock = store::Holder::Lock::RanOut;
      }
    } else {
      Lose(found);
    }
  }
  throw Failure(ErrorKind::HeldElsewhere,
                "this computer's hold of the phone book on a shared folder ended before the "
                "write was finished: " +
                    LostBecause() + "; nothing was stored",
                holder());
}

void HoldFile::RemoveIfOwn() noexcept {
  RemoveLeftAside(0);
  if (lock_gone_) return;
  // A share refuses to rename a file while another process reads it: tried a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    try {
      const std::optional<std::string> found = ReadLock(path_, io_);
      if (!IsOwn(found)) break;
      if (MoveAsideAndRemoveIf(
              path_, io_, AsidePatienceMs(),
              [this](const std::string& moved) { return IsOwn(moved); }, left_aside_)) {
        break;
      }
    } catch (...) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  lock_gone_ = true;
}

void HoldFile::RemoveLeftAside(int patienceMs) noexcept {
  if (left_aside_.empty()) return;
  const std::int64_t until = Now() + static_cast<std::int64_t>(patienceMs) * kMs;
  std::erase_if(left_aside_, [&](const std::string& aside) {
    const auto left = static_cast<int>(std::max<std::int64_t>(0, (until - Now()) / kMs));
    return !RemoveAside(aside, io_, left);
  });
}

void HoldFile::Release() noexcept {
  StopRenewing();
  if (!taken_) return;
  RemoveIfOwn();
  taken_ = false;
  lease_end_.store(0, std::memory_order_release);
}

}  // namespace qalvenor::sqlite
