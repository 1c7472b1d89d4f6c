// Whole-process start-up and peak memory of the program, beside the anchors they are judged
// against, measured side by side in one run under a private Xvfb:
//
// - start-up: from starting the program until its window is mapped and drawn over its whole
//   area (Load, with the first entry in the record tab, ends before the window is shown), against
//   `sqlite3 FILE "SELECT * FROM PHON" > /dev/null` on the same file;
// - memory: the peak resident memory of the program on that file, less that of the program on an
//   empty phone book, against the raw bytes of the three fields of every entry.
//
//   qalvenor-bench-startup --program PATH --db FILE --empty FILE --work-dir DIR [--runs N]
//                          [--label 1M] [--figures FILE] [--screenshot FILE.ppm]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/goals.h"
#include "bench/sqlite_anchor.h"
#include "bench/x_session.h"

extern char** environ;

namespace qalvenor::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path program;
  fs::path db;
  fs::path empty;
  fs::path work_dir;
  int runs = 7;
  std::string label;
  fs::path figures;
  fs::path screenshot;
  std::string sqlite3 = "sqlite3";
};

// The size at which the start-up and memory goals are set.
constexpr double kJudgedEntries = 1'000'000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class Spawned {
 public:
  Spawned(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const fs::path& out, const fs::path& cwd) {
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
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Where the user started it from is not where it lives: the program must find its file
    // beside itself.
    const std::string previous = fs::current_path().string();
    fs::current_path(cwd);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
  }
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // The exit status and the peak resident memory of an ended child.
  struct End {
    int status = 0;
    long peak_rss_kib = 0;
  };

  bool Alive() { return pid_ > 0 && !Reap(WNOHANG); }

  // Waits for the end (killing first if asked).
  End Wait(bool killFirst) {
    if (pid_ > 0) {
      if (killFirst) kill(pid_, SIGKILL);
      if (!Reap(0)) throw std::runtime_error("lost a child process");
    }
    return end_;
  }

 private:
  bool Reap(int flags) {
    rusage usage{};
    if (wait4(pid_, &end_.status, flags, &usage) != pid_) return false;
    pid_ = -1;
    end_.peak_rss_kib = usage.ru_maxrss;
    return true;
  }

  pid_t pid_ = -1;
  End end_;
};

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> ProgramEnvironment(const std::string& display) {
  std::vector<std::string> env;
  for (const std::string& entry : CurrentEnvironment()) {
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

double RunAnchor(const Options& options, const fs::path& db) {
  const auto start = Clock::now();
  Spawned sqlite({options.sqlite3, db.string(), "SELECT * FROM PHON"}, CurrentEnvironment(),
                 "/dev/null", options.work_dir);
  const Spawned::End end = sqlite.Wait(false);
  const double ms = Ms(Clock::now() - start);
  if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) {
    throw std::runtime_error(options.sqlite3 + " failed on " + db.string());
  }
  return ms;
}

struct Startup {
  double drawn_ms = 0;
  double mapped_ms = 0;
  double peak_rss_mib = 0;
};

Startup RunProgram(const Options& options, XSession& x, const fs::path& appDir,
                   const fs::path& screenshot) {
  const fs::path log = appDir / "program.log";  // its standard output and errors
  const auto start = Clock::now();
  Spawned program({(appDir / "qalvenor").string()}, ProgramEnvironment(x.display()), log,
                  options.work_dir);
  const auto shown =
      x.WaitForWindow("Qalvenor", std::chrono::seconds(120), [&] { return program.Alive(); });
  if (!shown) {
    throw std::runtime_error("the program in " + appDir.string() +
                             (x.dialog_shown() ? " reported a start-up failure"
                                               : " ended or hung before its window was shown") +
                             "; see " + log.string());
  }
  if (!screenshot.empty()) x.SaveLastWindow(screenshot);
  const Spawned::End end = program.Wait(true);
  Startup s;
  s.drawn_ms = Ms(shown->drawn - start);
  s.mapped_ms = Ms(shown->mapped - start);
  s.peak_rss_mib = static_cast<double>(end.peak_rss_kib) / 1024.0;
  return s;
}

// A folder holding a copy of the program with the phone book beside it as db1.mdb.
fs::path MakeAppDir(const Options& options, const std::string& name, const fs::path& db) {
  const fs::path dir = options.work_dir / name;
  fs::create_directories(dir);
  fs::copy_file(options.program, dir / "qalvenor", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "qalvenor", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  fs::remove(dir / "db1.mdb-journal");
  fs::copy_file(db, dir / "db1.mdb", fs::copy_options::overwrite_existing);
  return dir;
}

Options TakeOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--program") {
      options.program = fs::absolute(value());
    } else if (arg == "--db") {
      options.db = fs::absolute(value());
    } else if (arg == "--empty") {
      options.empty = fs::absolute(value());
    } else if (arg == "--work-dir") {
      options.work_dir = fs::absolute(value());
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::stoi(value()));
    } else if (arg == "--label") {
      options.label = value();
    } else if (arg == "--figures") {
      options.figures = value();
    } else if (arg == "--screenshot") {
      options.screenshot = fs::absolute(value());
    } else if (arg == "--sqlite3") {
      options.sqlite3 = value();
    } else {
      throw std::runtime_error("unknown argument " + std::string(arg));
    }
  }
  if (options.program.empty() || options.db.empty() || options.empty.empty() ||
      options.work_dir.empty()) {
    throw std::runtime_error(
        "usage: qalvenor-bench-startup --program PATH --db FILE --empty FILE --work-dir DIR "
        "[--runs N] [--label L] [--figures FILE] [--screenshot FILE.ppm]");
  }
  if (options.label.empty()) options.label = options.db.stem().string();
  return options;
}

int Run(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  fs::create_directories(options.work_dir);
  const fs::path full = MakeAppDir(options, "startup-" + options.label, options.db);
  const fs::path empty = MakeAppDir(options, "startup-empty", options.empty);
  const fs::path fullDb = full / "db1.mdb";

  XSession x;
  // A first round warms the file cache and the font cache for both sides; it is not counted.
  RunAnchor(options, fullDb);
  RunProgram(options, x, full, {});
  RunProgram(options, x, empty, {});

  std::vector<double> anchor, drawn, mapped, rssFull, rssEmpty, roundRatios;
  for (int round = 0; round < options.runs; ++round) {
    // Alternate which side goes first, so neither always follows the other.
    const bool anchorFirst = round % 2 == 0;
    if (anchorFirst) anchor.push_back(RunAnchor(options, fullDb));
    const bool last = round + 1 == options.runs;
    const Startup s = RunProgram(options, x, full, last ? options.screenshot : fs::path());
    if (!anchorFirst) anchor.push_back(RunAnchor(options, fullDb));
    drawn.push_back(s.drawn_ms);
    roundRatios.push_back(s.drawn_ms / anchor.back());
    mapped.push_back(s.mapped_ms);
    rssFull.push_back(s.peak_rss_mib);
    rssEmpty.push_back(RunProgram(options, x, empty, {}).peak_rss_mib);
    std::printf(
        "  round %d: sqlite3 %.1f ms, qalvenor mapped %.1f ms, drawn %.1f ms, peak RSS "
        "%.1f MiB (empty table %.1f MiB)\n",
        round + 1, anchor.back(), s.mapped_ms, s.drawn_ms, s.peak_rss_mib, rssEmpty.back());
    std::fflush(stdout);
  }

  SqliteFile file(fullDb);
  const double rawMib = static_cast<double>(RawFieldBytes(file)) / (1024.0 * 1024.0);
  const double entries = static_cast<double>(file.QueryInt("SELECT count(*) FROM \"PHON\""));
  const double peakFull = Median(rssFull), peakEmpty = Median(rssEmpty);
  std::printf(
      "%s: %.0f entries, %.1f MiB of field bytes; peak RSS %.1f MiB, empty table %.1f "
      "MiB; window mapped after %.1f ms; median of the rounds' own ratios %.2fx (%d rounds)\n",
      options.label.c_str(), entries, rawMib, peakFull, peakEmpty, Median(mapped),
      Median(roundRatios), options.runs);

  std::vector<GoalResult> goals;
  GoalResult startup;
  startup.key = "startup";
  startup.title = "Start-up to first entry shown (" + options.label + ")";
  startup.figure = Median(drawn);
  startup.anchor = Median(anchor);
  startup.unit = "ms";
  startup.ratio = startup.figure / startup.anchor;
  startup.ratio_text = "ours / sqlite3 CLI";
  startup.goal = "ratio <= 1.0x";
  startup.met = startup.ratio <= 1.0;
  // The goal is set for a large phone book: with a few thousand entries the time is that of
  // starting Qt, against a sqlite3 that has next to nothing to read.
  startup.judged = entries >= kJudgedEntries;
  goals.push_back(startup);

  GoalResult memory;
  memory.key = "memory";
  memory.title = "Peak RSS above empty table (" + options.label + ")";
  memory.figure = peakFull - peakEmpty;
  memory.anchor = rawMib;
  memory.unit = "MiB";
  memory.ratio = rawMib > 0 ? memory.figure / rawMib : 0;
  memory.ratio_text = "ours / raw field bytes";
  memory.goal = "ratio <= 1.4x";
  memory.met = memory.figure <= 1.4 * rawMib;
  memory.judged = entries >= kJudgedEntries;
  goals.push_back(memory);

  PrintGoals("Start-up and memory at " + options.label + " entries", goals);
  if (!options.figures.empty()) AppendFigures(options.figures, options.label, goals);
  return 0;
}

}  // namespace
}  // namespace qalvenor::bench

int main(int argc, char** argv) {
  try {
    return qalvenor::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-startup: %s\n", e.what());
    return 1;
  }
}
