#pragma once

#include <functional>
#include <optional>
#include <string>

#include "store/error.h"

namespace qalvenor::window {

// A failure caught from a step of a command: what the step left behind, as plain data for the
// report.
struct CaughtFailure {
  store::ErrorKind kind;
  std::string message;          // the store's own words, for the details
  std::optional<Entry> stored;  // for a conflict: the entry as another program left it
  store::Holder holder;         // on a shared folder: the computer that holds the phone book
};

// Runs a command's body and hands back its failure, if any. This is the one place where the
// commands catch: each command runs its body through it once, as its first step.
std::optional<CaughtFailure> Attempt(const std::function<void()>& body);

}  // namespace qalvenor::window
