/*
 * Starts a program as a child process on a given X display, waits for its window and for its
 * reading to settle, and collects its exit status and peak memory. A run goes from MakeAppDir and
 * ProgramEnvironment through the Spawned constructor to WaitForProgramWindow, then
 * WaitForProgramRead. Each check on the child may reap it: Reap stores the result in end_ and sets
 * pid_ to -1, which the other methods take to mean that the child is gone.
 */
#include "bench/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qalvenor::bench {

namespace fs = std::filesystem;

Spawned::Spawned(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& out, const fs::path& cwd) {
  // posix_spawnp takes arrays of writable char pointers ending in null, so they point into these
  // copies, which must stay unchanged until the spawn.
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  for (std::string& s : e) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Follows the opening of 1, since the actions run in order; errors then share the output's file
  // and offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Where the user started it from is not where it lives: the program must find its file
  // beside itself.
  const std::string previous = fs::current_path().string();
  // The child inherits this directory, so a relative `out` is resolved against it too. The change
  // holds for this whole process until it is put back, so no other thread may rely on relative
  // paths meanwhile.
  fs::current_path(cwd);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
}

Spawned::~Spawned() {
  // An ended child that is not yet reaped keeps its pid, so the kill cannot hit another process.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Spawned::Alive() {
  return pid_ > 0 && !Reap(WNOHANG);
}

namespace {

// The processor time a process has used, in clock ticks: user and system time from
// /proc/PID/stat; -1 when it cannot be read.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The command name, in parentheses, may hold spaces: the fields are counted after it.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space: from "12 (a b) S 1" the fields left are "S 1", with the
  // state first.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state (field 3) ... utime is field 14 and stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

}  // namespace

// Polls about every 20 ms, and any change in the tick count restarts the quiet period: with
// `quiet` at 150 ms and the last change seen at 400 ms, it returns true at the first poll from 550
// ms on. It also gives false as soon as the child has ended.
bool Spawned::WaitUntilIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  long long last = CpuTicks(pid_);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Alive()) return false;
    const long long now = CpuTicks(pid_);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

Spawned::End Spawned::Wait(bool killFirst) {
  // A child already reaped, by Alive for instance, skips this, and its stored result is returned.
  if (pid_ > 0) {
    if (killFirst) kill(pid_, SIGKILL);
    if (!Reap(0)) throw std::runtime_error("lost a child process");
  }
  return end_;
}

bool Spawned::Reap(int flags) {
  rusage usage{};
  // With WNOHANG, wait4 gives 0 while the child still runs.
  if (wait4(pid_, &end_.status, flags, &usage) != pid_) return false;
  // Once reaped, the number may go to another process, which a later kill would hit.
  pid_ = -1;
  end_.peak_rss_kib = usage.ru_maxrss;
  return true;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> ProgramEnvironment(const std::string& display) {
  std::vector<std::string> env;
  for (const std::string& entry : CurrentEnvironment()) {
    // Left out, not just overridden: a lookup usually takes the first of two entries with one
    // name, here the inherited one.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("QT_QPA_PLATFORM=") ||
        entry.starts_with("WAYLAND_DISPLAY=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  return env;
}

fs::path MakeAppDir(const fs::path& workDir, const fs::path& program, const std::string& name,
                    const fs::path& db) {
  const fs::path dir = workDir / name;
  fs::create_directories(dir);
  // Removed first: a copy that a program from an earlier run still executes cannot be written.
  fs::remove(dir / "qalvenor");
  fs::copy_file(program, dir / "qalvenor");
  fs::permissions(dir / "qalvenor", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  // SQLite could take a journal left by an earlier run for the new copy's own and roll old pages
  // back into it.
  fs::remove(dir / "db1.mdb-journal");
  fs::copy_file(db, dir / "db1.mdb", fs::copy_options::overwrite_existing);
  // On the disk before anything is timed: the system writing a hundred megabytes back meanwhile
  // would slow whichever run it overlaps.
  const int fd = open((dir / "db1.mdb").c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot sync " + (dir / "db1.mdb").string());
  }
  close(fd);
  return dir;
}

// Only names the path; the caller must pass it to Spawned as `out` for the errors below to point
// to the right log.
fs::path ProgramLog(const fs::path& appDir) {
  return appDir / "program.log";
}

XSession::Shown WaitForProgramWindow(XSession& x, Spawned& program, const fs::path& appDir) {
  const auto shown =
      x.WaitForWindow("Qalvenor", std::chrono::seconds(120), [&] { return program.Alive(); });
  if (!shown) {
    throw std::runtime_error("the program in " + appDir.string() +
                             (x.dialog_shown() ? " reported a start-up failure"
                                               : " ended or hung before its window was shown") +
                             "; see " + ProgramLog(appDir).string());
  }
  return *shown;
}

void WaitForProgramRead(Spawned& program, const fs::path& appDir) {
  if (!program.WaitUntilIdle(std::chrono::milliseconds(150), std::chrono::seconds(60))) {
    throw std::runtime_error("the program in " + appDir.string() +
                             " ended or kept busy after its window was shown; see " +
                             ProgramLog(appDir).string());
  }
}

}  // namespace qalvenor::bench
