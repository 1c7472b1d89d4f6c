#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/command.h"

namespace qalvenor::tools {

// The progress of a long piece of work: a line on standard error that keeps being rewritten, shown
// only when standard error is a terminal. While it lives, Ctrl-C (or a termination request) makes
// the next Update throw, so the work is undone as after any other failure instead of leaving a
// half-written file behind.
class Progress {
 public:
  Progress(CommandContext& context, std::string_view verb);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `entries` done so far, and `done` of `total` units of the whole work (entries, rows or bytes;
  // a total of 0 means unknown). Throws StopRequested when the user asked the command to stop.
  void Update(std::uint64_t entries, std::uint64_t done, std::uint64_t total);
  // Clears the line.
  void Finish();
  // Throws StopRequested when the user asked the command to stop.
  void ThrowIfStopRequested() const;
  // Whether Ctrl-C or a termination request came while this progress line lived.
  bool StopWasRequested() const noexcept;

 private:
  void Show(std::uint64_t entries, std::uint64_t done, std::uint64_t total);

  CommandContext& context_;
  std::string verb_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace qalvenor::tools
