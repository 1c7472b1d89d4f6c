#include "window/attempt.h"

#include <exception>

namespace qalvenor::window {

std::optional<Failure> Attempt(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const store::ConflictError& error) {
    return Failure{error.kind(), error.what(), error.stored(), error.holder()};
  } catch (const store::StoreError& error) {
    return Failure{error.kind(), error.what(), std::nullopt, error.holder()};
  } catch (const std::exception& error) {
    // Anything else (out of memory, for one) must not escape into the event loop.
    return Failure{store::ErrorKind::Io, error.what(), std::nullopt, {}};
  }
}

}  // namespace qalvenor::window
