// Whole-process start-up and peak memory of the program, beside the anchors they are judged
// against, measured side by side in one run under a private Xvfb:
//
// - start-up: from starting the program until its window is mapped and drawn over its whole
//   area (Load, with the first entry in the record tab, ends before the window is shown), against
//   `sqlite3 FILE 'SELECT "Name", "phon", "ADDERSS" FROM PHON' > /dev/null` on the same file,
//   and against the same program's start-up on an empty phone book;
// - memory: the peak resident memory of the program on that file once it has read the table and
//   waits for input, less that of the program on an empty phone book, against the raw bytes of
//   the three fields of every entry.
//
//   qalvenor-bench-startup --program PATH --db FILE --empty FILE --work-dir DIR [--runs N]
//                          [--label 1M] [--variant "three fields" --key-suffix _3f]
//                          [--figures FILE] [--screenshot FILE.ppm]

#include <sys/wait.h>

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
#include "bench/program_run.h"
#include "bench/sqlite_anchor.h"
#include "bench/x_session.h"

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
  // Which kind of file this is (its schema), for the titles and the figures' keys.
  std::string variant;
  std::string key_suffix;
};

// The size at which the start-up and memory goals are set, and the goals.
constexpr double kJudgedEntries = 1'000'000;
constexpr double kStartupOverDump = 0.25;
constexpr double kStartupOverEmpty = 1.15;
constexpr double kMemoryOverFields = 1.25;

// Exactly the three fields the program reads: a file made by another tool may hold only those,
// and printing a column the program never reads would make the anchor slower than it is.
constexpr const char* kAnchorQuery = "SELECT \"Name\", \"phon\", \"ADDERSS\" FROM PHON";

std::string Times(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double RunAnchor(const Options& options, const fs::path& db) {
  const auto start = Clock::now();
  Spawned sqlite({options.sqlite3, db.string(), kAnchorQuery}, CurrentEnvironment(), "/dev/null",
                 options.work_dir);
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
  const auto start = Clock::now();
  Spawned program({(appDir / "qalvenor").string()}, ProgramEnvironment(x.display()),
                  ProgramLog(appDir), options.work_dir);
  const XSession::Shown shown = WaitForProgramWindow(x, program, appDir);
  if (!screenshot.empty()) x.SaveLastWindow(screenshot);
  // The table is read behind the window: the peak memory is taken once the program has done so.
  WaitForProgramRead(program, appDir);
  const Spawned::End end = program.Wait(true);
  Startup s;
  s.drawn_ms = Ms(shown.drawn - start);
  s.mapped_ms = Ms(shown.mapped - start);
  s.peak_rss_mib = static_cast<double>(end.peak_rss_kib) / 1024.0;
  return s;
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
    } else if (arg == "--variant") {
      options.variant = value();
    } else if (arg == "--key-suffix") {
      options.key_suffix = value();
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
  const fs::path full =
      MakeAppDir(options.work_dir, options.program, "startup-" + options.label, options.db);
  const fs::path empty =
      MakeAppDir(options.work_dir, options.program, "startup-empty", options.empty);
  const fs::path fullDb = full / "db1.mdb";

  XSession x;
  // A first round warms the file cache and the font cache for both sides; it is not counted.
  RunAnchor(options, fullDb);
  RunProgram(options, x, full, {});
  RunProgram(options, x, empty, {});

  std::vector<double> anchor, drawn, mapped, rssFull, rssEmpty, drawnEmpty, roundRatios,
      emptyRatios;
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
    const Startup e = RunProgram(options, x, empty, {});
    rssEmpty.push_back(e.peak_rss_mib);
    drawnEmpty.push_back(e.drawn_ms);
    emptyRatios.push_back(s.drawn_ms / e.drawn_ms);
    std::printf(
        "  round %d: sqlite3 %.1f ms, qalvenor mapped %.1f ms, drawn %.1f ms (empty table %.1f "
        "ms), peak RSS %.1f MiB (empty table %.1f MiB)\n",
        round + 1, anchor.back(), s.mapped_ms, s.drawn_ms, e.drawn_ms, s.peak_rss_mib,
        rssEmpty.back());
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

  const std::string variant = options.variant.empty() ? "" : ", " + options.variant;
  std::vector<GoalResult> goals;
  GoalResult startup;
  startup.key = "startup" + options.key_suffix;
  startup.title = "Start-up to window drawn (" + options.label + variant + ")";
  startup.figure = Median(drawn);
  startup.anchor = Median(anchor);
  startup.unit = "ms";
  // Each ratio is the median of the rounds' own: the two sides of a round run one after the
  // other, so a slow spell of the shared machine weighs on both.
  startup.ratio = Median(roundRatios);
  startup.ratio_text = "ours / sqlite3 3 fields";
  startup.goal = "ratio <= " + Times(kStartupOverDump);
  startup.met = startup.ratio <= kStartupOverDump;
  // The goals are set for a large phone book: with a few thousand entries the time is that of
  // starting Qt, against a sqlite3 that has next to nothing to read.
  startup.judged = entries >= kJudgedEntries;
  goals.push_back(startup);

  GoalResult overEmpty = startup;
  overEmpty.key = "startup_empty" + options.key_suffix;
  overEmpty.title = "Start-up against an empty book (" + options.label + variant + ")";
  overEmpty.anchor = Median(drawnEmpty);
  overEmpty.ratio = Median(emptyRatios);
  overEmpty.ratio_text = "ours / ours on empty";
  overEmpty.goal = "ratio <= " + Times(kStartupOverEmpty);
  overEmpty.met = overEmpty.ratio <= kStartupOverEmpty;
  goals.push_back(overEmpty);

  GoalResult memory;
  memory.key = "memory" + options.key_suffix;
  memory.title = "Peak RSS above empty table (" + options.label + variant + ")";
  memory.figure = peakFull - peakEmpty;
  memory.anchor = rawMib;
  memory.unit = "MiB";
  memory.ratio = rawMib > 0 ? memory.figure / rawMib : 0;
  memory.ratio_text = "ours / raw field bytes";
  memory.goal = "ratio <= " + Times(kMemoryOverFields);
  memory.met = memory.figure <= kMemoryOverFields * rawMib;
  memory.judged = entries >= kJudgedEntries;
  goals.push_back(memory);

  PrintGoals("Start-up and memory at " + options.label + " entries" + variant, goals);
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
