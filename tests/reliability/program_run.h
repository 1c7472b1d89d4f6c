#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qalvenor::reliability {

// What the real program did in the time it was watched.
struct ProgramOutcome {
  bool reported = false;  // a start-up failure line naming the phone book appeared on stderr
  bool ready = false;     // the program said its phone book is open and read
  bool exited = false;    // the program ended by itself
  int status = 0;         // its wait status, when it ended by itself
  std::string errors;     // everything it wrote on stderr
};

// Copies the built program into `dir` (beside the phone book "db1.mdb" there).
std::filesystem::path CopyProgramInto(const std::filesystem::path& dir);

// Starts `program` from another working directory under the offscreen platform, through
// `prefix` (e.g. setpriv) when given, and watches its standard error for up to `wait`. It stops
// watching as soon as a line names the file `watchFor`, the program says it is ready (its phone
// book open and read whole), or the program ends; a program still running then (it waits on its
// message box, or runs normally) is ended by its pid.
ProgramOutcome WatchProgram(const std::filesystem::path& program,
                            const std::vector<std::string>& prefix, const std::string& watchFor,
                            std::chrono::milliseconds wait);

// setpriv's arguments to run as user and group 65534 without supplementary groups, or an empty
// list when setpriv is not installed.
std::vector<std::string> AsNobody();

}  // namespace qalvenor::reliability
