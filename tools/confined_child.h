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

// Runs `work` in a child process made by fork (no exec: the same program, in a copy of this
// process). The child keeps no descriptor of its parent but the write end of a pipe, which it gets
// as `work`'s argument, and its standard output and error (another pipe); it may not create or
// grow a file, dump core, start processes or gain privileges, ignores Ctrl-C and termination
// requests (its parent stops it) and is killed when its parent dies. It ends when `work` returns.
//
// The parent calls `on_output` with each piece the child writes to the pipe, and `on_tick` at
// least every 100 ms; either may throw, and the child is then killed before the exception goes on.
// A child that passes a limit is killed too, and the result says which.
ChildEnd RunConfined(const std::function<void(int fd)>& work, const ChildLimits& limits,
                     const std::function<void(std::string_view)>& on_output,
                     const std::function<void()>& on_tick);

}  // namespace qalvenor::tools
