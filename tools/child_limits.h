#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

}  // namespace qalvenor::tools
