/*
 * Turns one system's single-try removal into one that waits out a share's refusal: exceptions for
 * a file in use become a Busy result that RetryWhileBusy can test, while other failures pass
 * straight through.
 */
#include <optional>

#include "platform/platform.h"
#include "platform/retry.h"
#include "platform/system.h"

namespace qalvenor::platform {

bool Remove(const std::string& path) {
  return Remove(path, static_cast<int>(kBusyPatience.count()));
}

bool Remove(const std::string& path, int patienceMs) {
  std::optional<SystemError> refusal;
  enum class Try { Done, Gone, Busy };
  const Try result = RetryWhileBusy(
      [&] {
        try {
          return system::RemoveOnce(path) ? Try::Done : Try::Gone;
        } catch (const SystemError& error) {
          if (error.kind() != SystemError::Kind::InUse) throw;
          // Kept because RetryWhileBusy sees only Busy; when patience runs out, the latest refusal
          // is thrown with its own code and message.
          refusal = error;
          return Try::Busy;
        }
      },
      [](Try tried) { return tried == Try::Busy; }, std::chrono::milliseconds(patienceMs));
  if (result == Try::Busy) throw *refusal;
  return result == Try::Done;
}

}  // namespace qalvenor::platform
