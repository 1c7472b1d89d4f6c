#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qalvenor::store {

// How long a write waits for another program's lock before it fails as busy.
inline constexpr int kDefaultBusyTimeoutMs = 5000;
// How long a hold may go without being renewed before another computer takes it over.
inline constexpr int kDefaultStaleHoldMs = 30000;

// Whether computers other than this one may reach a phone book file's folder. On such a folder
// the engine's byte-range locks do not reach from one computer to another and each computer may
// keep pages in caches of its own, so every access to the file happens inside a hold of it (a
// lock file beside it; see docs/reliability.md).
enum class Sharing {
  Detect,  // from the file system the file lies on
  Local,   // only this computer reaches it (tests force this)
  Shared,  // other computers may reach it (tests force this on a local disk)
};

// What a process that waits for another computer's hold of a phone book knows of it, for a
// message while it waits.
struct HoldWait {
  enum class Lock {
    Held,     // a lock file of another process's hold
    Empty,    // a lock file with nothing in it
    Garbled,  // a lock file that is not one of this program's
  };
  Lock lock = Lock::Held;
  std::string holder;  // the computer named by the lock file; empty when none is
  std::string since;   // when it took the hold, as its lock file says ("2026-12-25 16:50 UTC")
  std::optional<std::int64_t> since_s;  // the same in seconds since 1970, where it reads as a time
  std::int64_t waited_ms = 0;
  // How long until the hold can be taken over should the holder renew it no more (it is taken
  // over then); -1 while that is not known yet.
  std::int64_t takeover_in_ms = -1;
  // The wait is over: the hold was taken, or the wait gave up. Heard once, after the others.
  bool over = false;
};
using HoldWaitObserver = std::function<void(const HoldWait&)>;

// How a Connection opens its phone book, given when the connection is made. The shipped program
// keeps the defaults; tests shorten the times, force the sharing or put a layer under the engine.
struct ConnectionOptions {
  // How long a write waits for another program's lock before it fails as busy.
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
  // Whether other computers may reach the file's folder: found from its file system unless a
  // test says otherwise.
  Sharing sharing = Sharing::Detect;
  // How long a hold that a computer stopped renewing keeps the others out before one of them
  // takes it over.
  int stale_hold_ms = kDefaultStaleHoldMs;
  // Hears, every few tries, of a wait for another computer's hold of the file; on the thread
  // that waits, which may be the one that reads the table behind the window.
  HoldWaitObserver on_hold_wait;
  // The name of a file layer registered with the engine (an SQLite VFS) to open the file
  // through; empty for the engine's own. Tests use it to inject I/O faults under the engine.
  std::string file_layer;
};

}  // namespace qalvenor::store
