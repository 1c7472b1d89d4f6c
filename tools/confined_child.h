#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qalvenor::tools {

// What a confined child may use before it is stopped.
struct ChildLimits {
  // Time without a byte of output: a child that loops without getting anywhere.
  std::chrono::milliseconds no_progress{5000};
  // Resident memory beyond what the child began with (a copy of its parent), as the kernel counts
  // it. Watched from outside: a limit on address space would also break the sanitizer builds.
  std::uint64_t memory_bytes = std::uint64_t{512} << 20;
  // Bytes written to the output pipe.
  std::uint64_t output_bytes = std::uint64_t{1} << 30;
};

// How a confined child ended.
struct ChildEnd {
  enum class How { Exited, Signalled, NoProgress, TooMuchMemory, TooMuchOutput };
  How how = How::Exited;
  int code = 0;  // the exit status, or the signal that ended it
  // Its standard error: the first kErrorsKept bytes, and how many lines and bytes there were.
  std::string errors;
  std::uint64_t error_lines = 0;
  std::uint64_t error_bytes = 0;

  bool ExitedCleanly() const noexcept { return how == How::Exited && code == 0; }
};

inline constexpr std::size_t kErrorsKept = 4096;

// The signal a child is sent, before it is killed, when it passes a limit: a handler of its own
// may say where it was (within kGraceTime) before it ends.
inline constexpr int kLimitSignal = SIGUSR1;
inline constexpr std::chrono::milliseconds kGraceTime{300};

// What a confined child does, each with the write end of the pipe to its parent: `open` opens the
// files `work` reads and loads what reading needs (code-page tables...), then the child is locked
// down: from there on it may open no file, ask nothing of a terminal, reach no other process and
// make no connection; `work` only reads what is already open. `open` may be empty.
struct ChildWork {
  std::function<void(int fd)> open;
  std::function<void(int fd)> work;
};

// Runs `work` in a child process made by fork (no exec: the same program, in a copy of this
// process). The child keeps no descriptor of its parent but the write end of a pipe, which it gets
// as `work`'s argument, and its standard output and error (another pipe); it leaves the user's
// session (so it has no terminal), may not create or grow a file, dump core, start processes or
// gain privileges, ignores Ctrl-C and termination requests (its parent stops it) and is killed
// when its parent dies. It ends when `work` returns.
//
// The parent calls `on_output` with each piece the child writes to the pipe, and `on_tick` at
// least every 100 ms; either may throw, and the child is then killed before the exception goes on.
// A child that passes a limit is killed too, and the result says which.
ChildEnd RunConfined(const ChildWork& work, const ChildLimits& limits,
                     const std::function<void(std::string_view)>& on_output,
                     const std::function<void()>& on_tick);

}  // namespace qalvenor::tools
