#pragma once

#include <string>

// What each system's implementation gives the parts of the platform layer that all systems share.
namespace qalvenor::platform::system {

// Removes the closed file `path` in one try. False when there is no such file; throws
// SystemError (Kind::InUse where the file is still open somewhere).
bool RemoveOnce(const std::string& path);

}  // namespace qalvenor::platform::system
