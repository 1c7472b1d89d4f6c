#pragma once

#include <stdexcept>
#include <string>

#include "tools/translation.h"

namespace qalvenor::tools {

// Exit statuses of qalvenor-db.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;    // the command could not do its work; nothing was changed
inline constexpr int kExitUsage = 2;      // the command line was wrong
inline constexpr int kExitStopped = 130;  // stopped by Ctrl-C or SIGTERM before anything changed

// A command that cannot do its work. The message says what failed, on which file, and why.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Ctrl-C or a termination request stopped the command before it changed anything.
class StopRequested : public ToolError {
 public:
  StopRequested() : ToolError(Tr("stopped on request; nothing was changed")) {}
};

// A command line the command does not take.
class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message) {}
};

}  // namespace qalvenor::tools
