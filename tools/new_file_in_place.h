#pragma once

#include <string>

namespace qalvenor::tools {

// A new file is made under a temporary name beside its own and put in place only when whole, so
// nothing under its name is ever half made. The temporary name begins with a mark and this
// process's number, then the file's own name: ".qalvenor-new-1234-db1.mdb". One that a process
// left behind when it was killed is removed by the next that makes the same file.

// The temporary name of `path` for this process, in the same folder.
std::string TemporaryNameFor(const std::string& path);

// Removes the temporaries of `path` (and their journals) whose process is gone, and this
// process's own.
void RemoveLeftoverTemporaries(const std::string& path);

// Syncs `temporary` to the disk, gives it the name `path` unless something has that name (then
// false, and `temporary` is left as it is), and syncs the folder, so that the name survives a
// crash. Throws ToolError naming `path` when the system fails before the file has its name.
bool PutInPlace(const std::string& temporary, const std::string& path);

}  // namespace qalvenor::tools
