#pragma once

// Starting a program on Windows for the tests (Child, ToolProcess).
#include <string>
#include <vector>

#include "platform/windows_text.h"

namespace qalvenor::testing {

// Starts `command` (the program first, every argument UTF-8) with these standard handles, which
// it inherits; gives the process's handle. Throws std::runtime_error when it cannot start.
HANDLE StartProcess(const std::vector<std::string>& command, HANDLE in, HANDLE out, HANDLE err);

}  // namespace qalvenor::testing
