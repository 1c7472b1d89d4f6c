#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "store/error.h"
#include "store/connection_options.h"

namespace qalvenor::sqlite {

// The stale time a hold is judged by, and what a waiter hears of a hold: the store's own, as
// its clients set and hear them (store/connection_options.h).
using store::HoldWait;
using store::HoldWaitObserver;
using store::kDefaultStaleHoldMs;

// The lock file of the database at `databasePath`: beside the file itself, where a link leads to
// it, so that every computer names the same lock file however it reaches the folder.
std::string LockFileFor(const std::string& databasePath);

// This computer's hold of a phone book on a shared folder: a lock file beside the database,
// made with an exclusive create (which the file server decides), naming the computer, the
// process, since when, and a token of this hold. No step depends on byte-range locks, on rename
// flags, or on removing or renaming a file that is open anywhere (a share may refuse both): the
// lock file is opened only to be written or read whole, and closed again at once.
//
// While it is held a thread of its own renews it (reads it back, rewrites it with a higher count)
// every sixth of the stale time. Staleness is judged by the file server's clock: a hold is stale
// once the lock file's modification time is the stale time older than that of a file the judge
// has just written to the same folder (the ".want" file below), and its content has not changed
// for a quarter of the stale time meanwhile (a cached modification time cannot make a live hold
// look stale). So any process judges alike, one started after the holder died too, and the
// computers' clocks need not agree. A lock file of this computer's own whose process is gone is
// stale at once. The one that judged it stale takes it over: it renames the
// closed lock file aside, checks it moved the very content it judged stale (putting anything else
// back), removes it and makes its own.
//
// This hold lets this computer change the file only while its lease runs: half the stale time
// from the start of the last renewal it confirmed by reading the lock file back, so it has
// stopped writing long before anyone may take it over. A lease that ran out is not renewed; the
// lock file, if nobody took it, is removed. A lock file found removed, emptied or changed ends
// the lease at once. The clock is the boot clock, which also runs while the computer sleeps.
// How the lock file is read and written: on a share, around this computer's caches and flushed
// to the server; on this computer's own disk, whose cache every program shares and where a lock
// file need not survive a crash, as any file. A lock file moved aside is removed with
// `remove_aside`: platform::Remove, trying again for up to `patienceMs` while it is in use.
struct LockIo {
  using RemoveAside = std::function<bool(const std::string& path, int patienceMs)>;
  platform::Cache cache;
  platform::Flush flush;
  RemoveAside remove_aside = [](const std::string& path, int patienceMs) {
    return platform::Remove(path, patienceMs);
  };

  // How a lock file on this computer's own disk (`onLocalDisk`) or on a share is reached.
  static LockIo For(bool onLocalDisk);
};

class HoldFile {
 public:
  // `onLocalDisk`: the lock file lies on this computer's own disk (see LockIo).
  HoldFile(std::string lockPath, int staleAfterMs, bool onLocalDisk = false);
  HoldFile(std::string lockPath, int staleAfterMs, LockIo io);
  ~HoldFile();
  HoldFile(const HoldFile&) = delete;
  HoldFile& operator=(const HoldFile&) = delete;

  const std::string& path() const noexcept { return path_; }

  // How long Take must be able to wait for a hold that stopped being renewed just now to be
  // taken over.
  static int LongestTakeOverMs(int staleAfterMs);

  // Takes the hold, waiting up to `waitMs` while another process holds it and taking over a hold
  // that stopped being renewed; `observer`, when set, hears of the wait every few tries. Throws
  // store::Failure: Busy naming the holder when the wait runs out, ReadOnly when no lock file can
  // be made in the folder, Io when the folder fails.
  void Take(int waitMs, const HoldWaitObserver& observer = {});
  // Lets go: the lock file is removed unless it is no longer this hold's.
  void Release() noexcept;
  bool Taken() const noexcept { return taken_; }

  // Whether this computer may still change the file: taken, and the lease runs. Called from the
  // engine's file layer on every write.
  bool Valid() const noexcept;
  // How long the lease still runs, in milliseconds; 0 when it has run out or nothing is held.
  std::int64_t LeaseLeftMs() const noexcept;

  // Reads the lock file by its name and throws store::Failure (HeldElsewhere, saying what became
  // of the lock file) unless it still holds this hold's token and the lease still runs.
  void Confirm();

  // Whether another process waits for the hold: a waiter keeps a file beside the lock file
  // ("db1.mdb.lock.want") while it waits, and removes it when it stops waiting.
  bool Wanted() const noexcept;

  // The computer named by the lock file as last read, when another process held it, since when,
  // and what became of this computer's own lock file when its hold was lost.
  store::Holder holder() const;
  // Why the last hold ended before it was let go ("the lock file … was removed"), or empty.
  std::string LostBecause() const;

 private:
  struct Seen;
  bool TryCreate();
  int AsidePatienceMs() const noexcept;
  bool JudgedStale(const std::string& content, HoldWait& wait);
  // A lock file that names this computer and a process that no longer runs on it is stale at
  // once: its holder crashed or was killed.
  bool HolderIsGoneFromThisComputer(const std::string& content) const;
  void TakeOver(const std::string& stale);
  void Renew();
  void RenewWhileHeld();
  // Stops the renewals of the hold taken, waiting for one that runs.
  void StopRenewing() noexcept;
  void Lose(const std::optional<std::string>& found);
  bool IsOwn(const std::optional<std::string>& content) const;
  void RemoveIfOwn() noexcept;
  // Tries again to remove the lock files moved aside whose removal was refused, for up to
  // `patienceMs` in all while they are in use.
  void RemoveLeftAside(int patienceMs) noexcept;
  void StopWaiting() noexcept;
  std::string Content() const;

  std::string path_;
  LockIo io_;
  std::string want_path_;
  std::int64_t stale_ns_;
  std::string host_;
  std::atomic<bool> taken_{false};
  std::string token_;
  std::string since_;
  std::uint64_t count_ = 0;
  std::atomic<std::int64_t> lease_end_{0};
  bool took_over_ = false;
  bool wrote_want_ = false;
  bool lock_gone_ = false;  // this hold's lock file was removed, or is another's now
  // The lock files this process moved aside (letting go, taking over) whose removal the folder
  // refused: a share may count a handle on a file for a while after it was closed. Each is tried
  // again at the next let-go, the next take and when this object ends, and forgotten once gone;
  // nothing else of that form is ever removed, since another process's may be in use. Touched
  // only by the renewing thread or while it is stopped, as the hold's other state.
  std::vector<std::string> left_aside_;

  // The content another process's lock file has shown unchanged since `since`, and when it will
  // be stale by the server's clock (by this computer's boot clock; 0 while not known), which is
  // looked at again then.
  struct Seen {
    std::string content;
    std::int64_t since = 0;
    std::int64_t stale_at = 0;
    bool server_stale = false;
  };
  std::optional<Seen> seen_;

  mutable std::mutex facts_mutex_;  // holder_ and lost_because_, set by the renewing thread too
  store::Holder holder_;
  std::string lost_because_;

  // The renewing thread lasts from the first hold taken to the end of this object, and renews
  // only while a hold is taken: starting a thread for each hold would cost every hold taken.
  std::mutex mutex_;
  std::condition_variable wake_;  // every change of the three below is told to all
  bool stopping_ = false;
  bool renewing_ = false;         // a hold is taken, and renewed
  bool renewal_running_ = false;  // Renew runs, outside the mutex
  std::uint64_t holds_ = 0;       // counts the holds taken, so that a new one starts its period
  std::thread renewer_;
};

}  // namespace qalvenor::sqlite
