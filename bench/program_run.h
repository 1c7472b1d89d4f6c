#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/x_session.h"

namespace qalvenor::bench {

// A child process, its standard input from /dev/null and its output and errors into a file,
// started in `cwd`; killed and reaped when the object goes if it is still running.
class Spawned {
 public:
  Spawned(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::filesystem::path& out, const std::filesystem::path& cwd);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // The exit status and the peak resident memory of an ended child.
  struct End {
    int status = 0;
    long peak_rss_kib = 0;
  };

  bool Alive();
  // Waits until the child has used no processor time for `quiet` (it has done what it does at
  // start, reading included, and waits for input); false when `timeout` passed first.
  bool WaitUntilIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
  // Waits for the end (killing first if asked).
  End Wait(bool killFirst);

 private:
  bool Reap(int flags);

  pid_t pid_ = -1;
  End end_;
};

// This process's environment.
std::vector<std::string> CurrentEnvironment();
// The environment of the program, drawn on `display` through the xcb platform.
std::vector<std::string> ProgramEnvironment(const std::string& display);

// A folder `name` in `workDir` holding a copy of the program with the phone book beside it as
// db1.mdb.
std::filesystem::path MakeAppDir(const std::filesystem::path& workDir,
                                 const std::filesystem::path& program, const std::string& name,
                                 const std::filesystem::path& db);

// Where the copy of the program in `appDir` (see MakeAppDir) puts its output and errors.
std::filesystem::path ProgramLog(const std::filesystem::path& appDir);
// Waits until `program`, the copy in `appDir`, has drawn its main window on `x`; throws, naming
// its log, when it reported a start-up failure or ended or hung first.
XSession::Shown WaitForProgramWindow(XSession& x, Spawned& program,
                                     const std::filesystem::path& appDir);
// Waits until `program`, the copy in `appDir`, has read its table behind the window and waits for
// input; throws, naming its log, when it ended or kept busy.
void WaitForProgramRead(Spawned& program, const std::filesystem::path& appDir);

}  // namespace qalvenor::bench
