#pragma once

#include <chrono>
#include <thread>

namespace qalvenor::platform {

// How long a step that a share refuses only for a moment is tried again: a client of a share
// closes its handle on the server after close() has returned, and until then the server refuses
// to remove the file (SMB: EBUSY).
inline constexpr std::chrono::milliseconds kBusyPatience{2000};
inline constexpr std::chrono::milliseconds kBusyPause{20};

// Calls `attempt` until `busy` says its result is no refusal for a moment or `patience` has
// passed, pausing briefly between tries; the last result.
template <typename Attempt, typename Busy>
auto RetryWhileBusy(Attempt&& attempt, Busy&& busy,
                    std::chrono::milliseconds patience = kBusyPatience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto result = attempt();
  while (busy(result) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kBusyPause);
    result = attempt();
  }
  return result;
}

}  // namespace qalvenor::platform
