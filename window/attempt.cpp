#include "window/attempt.h"

#include <exception>

namespace qalvenor::window {

std::optional<CaughtFailure> Attempt(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const store::ConflictError& error) {
    return CaughtFailure{error.kind(), error.what(), error.stored(), error.holder()};
  } catch (const store::StoreError& error) {
    return CaughtFailure{error.kind(), error.what(), std::nullopt, error.holder()};
  } catch (const std::exception& error) {
    // Anything else (out of memory, for one) must not escape into the event loop.
    return CaughtFailure{store::ErrorKind::Io, error.what(), std::nullopt, {}};
  }
}

}  // namespace qalvenor::window
