#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// The files that qalvenor-db's commands make (C streams on new or unnamed files), the program's
// command line and whether it writes to a terminal. Paths are UTF-8. A failure throws
// SystemError whose message is the system's reason alone, for the caller to say what it was doing.
namespace qalvenor::platform {

// A new file `path`, open for writing in binary; SystemError (Kind::Exists) when anything has the
// name already, even a link to nothing.
std::FILE* CreateNewStream(const std::string& path);

// A file without a name in `folder`, open for reading and writing in binary, that vanishes when
// it is closed or the process ends.
std::FILE* OpenUnnamedStream(const std::string& folder);

// Where temporary files go: TMPDIR where it is set, otherwise the system's folder for them.
std::string TemporaryFolder();

// Makes a new, empty folder of a name no other file has, starting with `prefix`, in
// TemporaryFolder(), and gives its path. The caller removes it.
std::string MakeTemporaryFolder(const std::string& prefix);

bool IsTerminal(std::FILE* stream) noexcept;

// The program's arguments as UTF-8, without its own name: on Windows from the system's UTF-16
// command line, since `argv` there is in the local code page, which has no Arabic letters.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace qalvenor::platform
