#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <string_view>

#include "tools/child_limits.h"

namespace qalvenor::tools {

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
// when its parent dies. It ends when `work` returns. The calling process must run no other thread
// then (a copy would keep their locks held); where it does, ToolError says so and nothing starts.
//
// The parent calls `on_output` with each piece the child writes to the pipe, and `on_tick` at
// least every 100 ms; either may throw, and the child is then killed before the exception goes on.
// A child that passes a limit is killed too, and the result says which.
ChildEnd RunConfined(const ChildWork& work, const ChildLimits& limits,
                     const std::function<void(std::string_view)>& on_output,
                     const std::function<void()>& on_tick);

}  // namespace qalvenor::tools
