#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qalvenor::sqlite {

// How long a hold may go without being renewed before another computer takes it over.
inline constexpr int kDefaultStaleHoldMs = 30000;

// This computer's hold of a phone book on a shared folder: a lock file beside the database,
// made with an exclusive create, naming the computer, the process and a token of this hold.
// While it is held a thread of its own renews it (rewrites it with a higher count) every sixth
// of the stale time. Another computer that finds the same content unchanged for the whole stale
// time (by its own clock, so the computers' clocks need not agree) takes it over: it moves the
// lock file aside, checks it moved the very content it judged stale, removes it and makes its
// own. This hold lets this computer change the file only while its lease runs: half the stale
// time from the start of the last renewal it confirmed by reading the lock file back, so it has
// stopped writing long before anyone may take it over. The clock is CLOCK_BOOTTIME, which also
// runs while the computer sleeps.
class HoldFile {
 public:
  HoldFile(std::string lockPath, int staleAfterMs);
  ~HoldFile();
  HoldFile(const HoldFile&) = delete;
  HoldFile& operator=(const HoldFile&) = delete;

  const std::string& path() const noexcept { return path_; }

  // Takes the hold, waiting up to `waitMs` while another process holds it and taking over a hold
  // that stopped being renewed. Throws store::Failure: Busy naming the holder when the wait runs
  // out, ReadOnly when no lock file can be made in the folder, Io when the folder fails.
  void Take(int waitMs);
  // Lets go. The lock file is removed only while the lease still runs, so never after another
  // computer may have taken it over.
  void Release() noexcept;
  bool Taken() const noexcept { return fd_ >= 0; }

  // Whether this computer may still change the file: taken, and the lease runs. Called from the
  // engine's file layer on every write.
  bool Valid() const noexcept;

  // Reads the lock file by its name and throws store::Failure (HeldElsewhere, naming the holder
  // when known) unless it still holds this hold's token and the lease still runs.
  void Confirm();

  // Whether another process waits for the hold: a waiter leaves a file beside the lock file
  // ("db1.mdb.lock.want") while it waits, and whoever takes the hold removes it.
  bool Wanted() const noexcept;

  // The computer named by the lock file as last read, when another process held it.
  const std::string& holder() const noexcept { return holder_; }

 private:
  bool TryCreate();
  void TakeOver(const std::string& stale);
  void Observe(const std::string& content);
  void Renew();
  void RenewWhileHeld();
  std::string Content() const;

  std::string path_;
  std::string want_path_;
  std::int64_t stale_ns_;
  std::string host_;
  int fd_ = -1;
  std::string token_;
  std::uint64_t count_ = 0;
  std::atomic<std::int64_t> lease_end_{0};
  bool took_over_ = false;
  std::string holder_;

  // The content another process's lock file has shown unchanged since `since`.
  struct Seen {
    std::string content;
    std::int64_t since = 0;
  };
  std::optional<Seen> seen_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread renewer_;
};

}  // namespace qalvenor::sqlite
