// The first key typed while the phone book is still being read behind the shown window, measured
// in the window's own process (Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise):
// the window is made and shown as the program makes it, and 50 ms after it is first drawn one key
// is typed into the search box:
//
// - a name among the first entries (the second entry is renamed "b" in the benchmark's copy):
//   until the phone box is painted with its phone;
// - a name at the end (an entry "z" added last): until the phone box is painted with its phone;
// - a missing name ("q"): until the window has stopped waiting for the read (the busy cursor is
//   gone), which is when the search's answer, nothing, is known;
// - the floor: the same key typed into the phone box, which starts no search, until it is painted.
//
// All the while a timer due every 2 ms measures how late it fires: the longest lateness is the
// longest time the event loop was blocked, from the window's first drawing to the read's end (a
// missing name is typed after each measured key, so each run waits for the whole read).
//
//   qalvenor-bench-reading --db FILE --work-dir DIR [--runs N] [--label 1M] [--figures FILE]

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "bench/sqlite_anchor.h"
#include "window/application_setup.h"
#include "window/busy_cursor.h"
#include "window/form1.h"

namespace qalvenor::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTypedAfterShownMs = 50;
constexpr int kProbeMs = 2;
constexpr double kJudgedEntries = 1'000'000;
// Goals: a name among the entries read shows within this much of the floor, and the event loop is
// never blocked for longer than this.
constexpr double kEarlyAboveFloorMs = 10.0;
constexpr double kLongestBlockMs = 50.0;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

enum class Case { Floor, Early, Late, Missing };

struct Options {
  fs::path db;
  fs::path work_dir;
  int runs = 5;
  std::string label;
  fs::path figures;
};

struct RunFigures {
  double answer_ms = 0;   // from the key to its answer
  double blocked_ms = 0;  // the probe's longest lateness
  // From the window's first drawing to the read's end, or, for a table read before the key, to
  // the key's answer.
  double read_ms = 0;
};

// Notes the first paint of `box` after the key where `done` holds.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* box, std::function<bool()> done) : done_(std::move(done)) {
    box->installEventFilter(this);
  }
  std::optional<Clock::time_point> painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted && armed && done_()) painted = Clock::now();
    return false;
  }

 public:
  bool armed = false;

 private:
  std::function<bool()> done_;
};

RunFigures RunOnce(const fs::path& appDir, Case c) {
  const QString dir = QString::fromStdString(appDir.string());
  window::Form1 form([dir] { return dir; });
  form.Load();
  auto* txtn = form.findChild<QLineEdit*>(QStringLiteral("TXTN"));
  auto* txtph = form.findChild<QLineEdit*>(QStringLiteral("TXTPH"));
  const char key = c == Case::Early ? 'b' : c == Case::Missing ? 'q' : c == Case::Late ? 'z' : '7';
  QLineEdit* typedInto = c == Case::Floor ? txtph : txtn;
  const QString expected = c == Case::Early  ? QStringLiteral("0999 000 002")
                           : c == Case::Late ? QStringLiteral("0999 000 111")
                                             : QStringLiteral("7");
  PaintWatch watch(txtph, [&] { return txtph->text() == expected; });

  RunFigures f;
  Clock::time_point shown{}, pressed{}, last{};
  std::optional<Clock::time_point> answered, readEnd;
  bool trailingTyped = false;
  QEventLoop loop;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(kProbeMs);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    f.blocked_ms = std::max(f.blocked_ms, Ms(now - last) - kProbeMs);
    last = now;
    if (c == Case::Missing && !answered && pressed != Clock::time_point{} &&
        !window::BusyCursor::Shown()) {
      answered = now;
    }
    if (!answered && watch.painted) answered = watch.painted;
    if (answered && !trailingTyped) {
      // Once answered, a missing name waits for the rest of the read, so that the probe sees it
      // all; its end is when nothing waits any more.
      trailingTyped = true;
      txtn->setFocus();
      QTest::keyClick(txtn, 'x');
      return;
    }
    if (trailingTyped && !window::BusyCursor::Shown()) {
      readEnd = now;
      loop.quit();
    }
  });

  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) throw std::runtime_error("the window was not shown");
  shown = last = Clock::now();
  typedInto->setFocus();
  probe.start();
  QTimer::singleShot(kTypedAfterShownMs, Qt::PreciseTimer, [&] {
    watch.armed = true;
    pressed = Clock::now();
    QTest::keyClick(typedInto, key);
  });
  QTimer::singleShot(120'000, &loop, [&] { loop.quit(); });
  loop.exec();
  if (!answered || !readEnd) throw std::runtime_error("no answer within two minutes");
  f.answer_ms = Ms(*answered - pressed);
  f.read_ms = Ms(*readEnd - shown);
  return f;
}

Options TakeOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--db") {
      options.db = fs::absolute(value());
    } else if (arg == "--work-dir") {
      options.work_dir = fs::absolute(value());
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::stoi(value()));
    } else if (arg == "--label") {
      options.label = value();
    } else if (arg == "--figures") {
      options.figures = value();
    } else {
      throw std::runtime_error("unknown argument " + arg);
    }
  }
  if (options.db.empty() || options.work_dir.empty()) {
    throw std::runtime_error(
        "usage: qalvenor-bench-reading --db FILE --work-dir DIR [--runs N] [--label L] "
        "[--figures FILE]");
  }
  if (options.label.empty()) options.label = options.db.stem().string();
  return options;
}

// The benchmark's own copy of the phone book: the second entry named "b", an entry "z" last.
double PrepareCopy(const Options& options, const fs::path& appDir) {
  fs::create_directories(appDir);
  fs::copy_file(options.db, appDir / "db1.mdb", fs::copy_options::overwrite_existing);
  SqliteFile copy(appDir / "db1.mdb");
  copy.Exec(
      "UPDATE \"PHON\" SET \"Name\" = 'b', \"phon\" = '0999 000 002' WHERE rowid = "
      "(SELECT rowid FROM \"PHON\" ORDER BY rowid LIMIT 1 OFFSET 1)");
  copy.Exec(
      "INSERT INTO \"PHON\"(\"Name\", \"phon\", \"ADDERSS\") VALUES('z', '0999 000 111', 'the "
      "end')");
  return static_cast<double>(copy.QueryInt("SELECT count(*) FROM \"PHON\""));
}

GoalResult Figure(const std::string& key, const std::string& title, double figure, double anchor,
                  const std::string& anchorName) {
  GoalResult r;
  r.key = key;
  r.title = title;
  r.figure = figure;
  r.anchor = anchor;
  r.unit = "ms";
  r.ratio = anchor > 0 ? figure / anchor : 0;
  r.ratio_text = "ours / " + anchorName;
  r.goal = "(no goal: waits for the read)";
  r.met = true;
  r.judged = false;
  r.unjudged = "(no goal)";
  return r;
}

int Run(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  window::PrepareApplication(app);
  const Options options = TakeOptions(argc, argv);
  const fs::path appDir = options.work_dir / ("reading-" + options.label);
  const double entries = PrepareCopy(options, appDir);

  std::vector<double> answer[4], blocked, read;
  // A run to warm the page cache first, then the cases in turns.
  (void)RunOnce(appDir, Case::Missing);
  for (int i = 0; i < options.runs; ++i) {
    for (const Case c : {Case::Floor, Case::Early, Case::Late, Case::Missing}) {
      const RunFigures f = RunOnce(appDir, c);
      answer[static_cast<int>(c)].push_back(f.answer_ms);
      blocked.push_back(f.blocked_ms);
      read.push_back(f.read_ms);
    }
  }
  const auto median = [&](Case c) { return Median(answer[static_cast<int>(c)]); };
  const double longestBlock = *std::max_element(blocked.begin(), blocked.end());
  std::printf(
      "%s: %.0f entries; first key %d ms after the window is drawn, to its answer: floor (no "
      "search) %.2f ms, name among the first entries %.2f ms, name at the end %.2f ms, missing "
      "name %.2f ms; read behind the window %.0f ms; event loop blocked at most %.2f ms (median "
      "of the runs' longest %.2f ms) (medians of %d)\n",
      options.label.c_str(), entries, kTypedAfterShownMs, median(Case::Floor), median(Case::Early),
      median(Case::Late), median(Case::Missing), Median(read), longestBlock, Median(blocked),
      options.runs);

  std::vector<GoalResult> goals;
  GoalResult early = Figure("reading_key_early",
                            "First key while reading, name among the first (" + options.label + ")",
                            median(Case::Early), median(Case::Floor), "no-search key");
  char goal[64];
  std::snprintf(goal, sizeof goal, "<= anchor + %.0f ms", kEarlyAboveFloorMs);
  early.goal = goal;
  early.met = early.figure <= early.anchor + kEarlyAboveFloorMs;
  early.judged = entries >= kJudgedEntries;
  early.unjudged = "not judged at this size";
  goals.push_back(early);
  goals.push_back(Figure("reading_key_end",
                         "First key while reading, name at the end (" + options.label + ")",
                         median(Case::Late), Median(read), "read behind the window"));
  goals.push_back(Figure("reading_key_missing",
                         "First key while reading, missing name (" + options.label + ")",
                         median(Case::Missing), Median(read), "read behind the window"));
  GoalResult block;
  block.key = "reading_blocked";
  block.title = "Event loop blocked during the read, longest (" + options.label + ")";
  block.figure = longestBlock;
  block.anchor = kLongestBlockMs;
  block.unit = "ms";
  block.ratio = longestBlock / kLongestBlockMs;
  block.ratio_text = "ours / 50 ms";
  std::snprintf(goal, sizeof goal, "<= %.0f ms", kLongestBlockMs);
  block.goal = goal;
  block.met = longestBlock <= kLongestBlockMs;
  block.judged = entries >= kJudgedEntries;
  goals.push_back(block);

  PrintGoals(
      "The first key while the table is read behind the window at " + options.label + " entries",
      goals);
  if (!options.figures.empty()) AppendFigures(options.figures, options.label, goals);
  return 0;
}

}  // namespace
}  // namespace qalvenor::bench

int main(int argc, char** argv) {
  try {
    return qalvenor::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-reading: %s\n", e.what());
    return 1;
  }
}
