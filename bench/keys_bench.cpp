// What the user waits for in the real window, from the screen: the program is started under a
// private Xvfb, keys are pressed and buttons clicked through the XTEST extension, and the Damage
// extension tells when the window has been drawn again.
//
// - a key press in the search box (TXTN) until the phone box (TXTPH) is drawn again, for a name
//   at the end of the table (an entry of its own, named with the one key, is added last to the
//   program's copy of the file) and for a missing name, the first press after start included;
//   anchor: the same key pressed in the phone box, which starts no search, until it is drawn
//   (for the first press, the first press in the phone box of a program started afresh: the
//   first key typed costs Qt some setting up, wherever it is typed);
// - a click on Edit (تعديل) with a changed phone until the window is drawn again after the
//   commit; anchor: a click on First (الاول), which writes nothing. Nothing that the commit
//   changes shows (the boxes already show what was typed, and Qt draws the released button
//   before the click's handler runs), so Tab is pressed right after the click: the focus it moves
//   to the next button can only be drawn once the handler has returned.
//
// The presses start once the table's read behind the window has ended. Medians of --presses
// presses of each kind, taken in turns.
//
//   qalvenor-bench-keys --program PATH --db FILE --work-dir DIR [--presses N] [--label 1M]
//                       [--figures FILE]

#include <algorithm>
#include <chrono>
#include <cstdio>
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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Box = XSession::Box;

// The goals are set for a million entries: a key press may cost at most this much more than one
// that starts no search.
constexpr double kJudgedEntries = 1'000'000;
constexpr double kKeyAboveAnchorMs = 2.0;

// X keysyms of the keys pressed.
constexpr std::uint32_t kKeyZ = 'z', kKeyQ = 'q', kKey7 = '7';
constexpr std::uint32_t kTab = 0xff09, kBackSpace = 0xff08, kEnd = 0xff57, kRight = 0xff53;

// The name of the entry added at the end: what the key kKeyZ types.
constexpr const char* kNameAtEnd = "z";

// Places in the window's client area, in pixels (15 twips each): the search tab's boxes lie at
// the same places as the record tab's, and the tab control stands 8 pixels below the top.
constexpr Box kPhoneBox{8, 96, 401, 33};
constexpr Box kEditButton{240, 264, 73, 25};
constexpr Box kRefreshButton{328, 264, 73, 25};  // after Edit in the focus order
constexpr Box kFirstButton{56, 232, 73, 25};
constexpr Box kNextButton{144, 232, 73, 25};  // after First in the focus order

struct Options {
  fs::path program;
  fs::path db;
  fs::path work_dir;
  int presses = 21;
  std::string label;
  fs::path figures;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The program on its own copy of the file under a private X server, and the user's hands on it.
class Session {
 public:
  Session(const Options& options, const fs::path& appDir)
      : app_dir_(appDir),
        program_({(appDir / "qalvenor").string()}, ProgramEnvironment(x_.display()),
                 ProgramLog(appDir), options.work_dir) {
    WaitForProgramWindow(x_, program_, app_dir_);
    window_ = x_.LastWindowBox();
    x_.FocusLastWindow();
    Settle();
  }

  // Until the program has read its table behind the window and waits for input.
  void WaitUntilIdle() { WaitForProgramRead(program_, app_dir_); }

  // In screen coordinates.
  Box OnScreen(const Box& box) const {
    return {window_.x + box.x, window_.y + box.y, box.width, box.height};
  }

  // A key press or a click that is not measured: it is let settle.
  void Press(std::uint32_t keysym, bool shift = false) {
    x_.Key(keysym, shift);
    Settle();
  }
  void ClickOn(const Box& box) {
    PointAt(box);
    x_.Press();
    x_.Release();
    Settle();
  }

  // A measured key press: until `box` is drawn again.
  double TimedPress(std::uint32_t keysym, const Box& box) {
    Settle();
    const auto pressed = x_.Key(keysym);
    return Measured(pressed, box);
  }
  // A measured click on `button`, followed at once by Tab: until `next`, the button after it in
  // the focus order, is drawn with the focus.
  double TimedClick(const Box& button, const Box& next) {
    // The pointer goes there first, and the button is pressed before the time starts: a button
    // drawn as hovered or as pressed is no answer to the click, which runs on the release.
    PointAt(button);
    x_.Press();
    Settle();
    const auto released = x_.Release();
    x_.Key(kTab);
    return Measured(released, next);
  }

  void Settle() { x_.WaitForQuiet(40ms, 5s); }

 private:
  void PointAt(const Box& box) {
    const Box b = OnScreen(box);
    x_.MovePointer(b.x + b.width / 2, b.y + b.height / 2);
    Settle();
  }

  double Measured(Clock::time_point from, const Box& box) {
    const auto drawn = x_.WaitForDrawing(OnScreen(box), 10s);
    if (!drawn) throw std::runtime_error("the window was not drawn again within 10 s");
    return Ms(*drawn - from);
  }

  fs::path app_dir_;
  XSession x_;
  Spawned program_;
  Box window_;
};

struct Figures {
  double first = 0, first_anchor = 0;
  std::vector<double> at_end, missing, anchor, edit, edit_anchor;
};

// The search tab is shown with the focus on the tab control. Type the one-key name, and alternate
// between the three kinds of press, each starting from the same state: the name found, its phone
// shown.
void MeasureKeys(Session& s, int presses, Figures& f) {
  s.Press(kTab);  // to TXTN
  f.first = s.TimedPress(kKeyZ, kPhoneBox);
  f.at_end.push_back(f.first);
  for (int i = 0; i < presses; ++i) {
    // "zq" is no one's name: the phone box is emptied.
    f.missing.push_back(s.TimedPress(kKeyQ, kPhoneBox));
    s.Press(kBackSpace);
    // "" finds nothing; "z" is found at the end.
    s.Press(kBackSpace);
    if (i + 1 < presses) f.at_end.push_back(s.TimedPress(kKeyZ, kPhoneBox));
    if (i + 1 == presses) s.Press(kKeyZ);
    // The same key in the phone box, which starts no search; Tab selects the box's text, End
    // leaves it whole.
    s.Press(kTab);
    s.Press(kEnd);
    f.anchor.push_back(s.TimedPress(kKeyZ, kPhoneBox));
    s.Press(kBackSpace);
    s.Press(kTab, true);
    s.Press(kEnd);
  }
}

// From the search box to the record tab's phone box, then Edit with the phone changed, in turns
// with First.
void MeasureEdits(Session& s, int presses, Figures& f) {
  s.Press(kTab, true);  // to the tab control
  s.Press(kRight);      // the record tab, to the right in a right-to-left window
  s.Press(kTab);        // txtNAME
  s.Press(kTab);        // txtPHON
  s.Press(kEnd);
  for (int i = 0; i < presses; ++i) {
    s.Press(i % 2 == 0 ? kKey7 : kBackSpace);
    f.edit.push_back(s.TimedClick(kEditButton, kRefreshButton));
    f.edit_anchor.push_back(s.TimedClick(kFirstButton, kNextButton));
    s.ClickOn(kPhoneBox);  // txtPHON, at the same place as TXTPH
    s.Press(kEnd);
  }
}

GoalResult KeyGoal(const std::string& key, const std::string& title, double figure, double anchor,
                   double entries) {
  GoalResult r;
  r.key = key;
  r.title = title;
  r.figure = figure;
  r.anchor = anchor;
  r.unit = "ms";
  r.ratio = anchor > 0 ? figure / anchor : 0;
  r.ratio_text = "ours / no-search key";
  char goal[64];
  std::snprintf(goal, sizeof goal, "<= anchor + %.0f ms", kKeyAboveAnchorMs);
  r.goal = goal;
  r.met = figure <= anchor + kKeyAboveAnchorMs;
  r.judged = entries >= kJudgedEntries;
  return r;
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
    } else if (arg == "--work-dir") {
      options.work_dir = fs::absolute(value());
    } else if (arg == "--presses") {
      options.presses = std::max(1, std::stoi(value()));
    } else if (arg == "--label") {
      options.label = value();
    } else if (arg == "--figures") {
      options.figures = value();
    } else {
      throw std::runtime_error("unknown argument " + std::string(arg));
    }
  }
  if (options.program.empty() || options.db.empty() || options.work_dir.empty()) {
    throw std::runtime_error(
        "usage: qalvenor-bench-keys --program PATH --db FILE --work-dir DIR [--presses N] "
        "[--label L] [--figures FILE]");
  }
  if (options.label.empty()) options.label = options.db.stem().string();
  return options;
}

int Run(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  fs::create_directories(options.work_dir);
  const fs::path appDir =
      MakeAppDir(options.work_dir, options.program, "keys-" + options.label, options.db);
  double entries = 0;
  {
    SqliteFile copy(appDir / "db1.mdb");
    copy.Exec(std::string("INSERT INTO \"PHON\"(\"Name\", \"phon\", \"ADDERSS\") VALUES('") +
              kNameAtEnd + "', '0999 000 111', 'the end')");
    entries = static_cast<double>(copy.QueryInt("SELECT count(*) FROM \"PHON\""));
  }

  Figures f;
  {
    Session fresh(options, appDir);
    fresh.WaitUntilIdle();
    fresh.Press(kTab);  // to TXTN
    fresh.Press(kTab);  // to TXTPH
    f.first_anchor = fresh.TimedPress(kKeyZ, kPhoneBox);
  }
  Session session(options, appDir);
  // The table is read behind the window; the presses measure the window once it has been read.
  session.WaitUntilIdle();
  MeasureKeys(session, options.presses, f);
  MeasureEdits(session, options.presses, f);

  const double anchor = Median(f.anchor);
  std::printf(
      "%s: %.0f entries; key press to phone box drawn: first %.2f ms (no-search first %.2f ms), "
      "name at the end %.2f ms, missing name %.2f ms, no-search key %.2f ms; Edit click %.2f ms, "
      "First click %.2f ms (medians of %d)\n",
      options.label.c_str(), entries, f.first, f.first_anchor, Median(f.at_end), Median(f.missing),
      anchor, Median(f.edit), Median(f.edit_anchor), options.presses);

  std::vector<GoalResult> goals;
  goals.push_back(KeyGoal("key_end", "Key press, name at the end (" + options.label + ")",
                          Median(f.at_end), anchor, entries));
  goals.push_back(KeyGoal("key_missing", "Key press, missing name (" + options.label + ")",
                          Median(f.missing), anchor, entries));
  // The first press is judged within the median of the name at the end; alone it is shown beside
  // the first press of a program that starts no search.
  GoalResult first = KeyGoal("key_first", "First key press after start (" + options.label + ")",
                             f.first, f.first_anchor, entries);
  first.goal = "(in the median above)";
  first.judged = false;
  goals.push_back(first);
  GoalResult edit;
  edit.key = "edit_click";
  edit.title = "Edit click to repaint (" + options.label + ")";
  edit.figure = Median(f.edit);
  edit.anchor = Median(f.edit_anchor);
  edit.unit = "ms";
  edit.ratio = edit.anchor > 0 ? edit.figure / edit.anchor : 0;
  edit.ratio_text = "ours / First click";
  edit.goal = "(no goal: the commit's cost)";
  edit.judged = false;
  goals.push_back(edit);

  PrintGoals("Key presses and clicks in the window at " + options.label + " entries", goals);
  if (!options.figures.empty()) AppendFigures(options.figures, options.label, goals);
  return 0;
}

}  // namespace
}  // namespace qalvenor::bench

int main(int argc, char** argv) {
  try {
    return qalvenor::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-keys: %s\n", e.what());
    return 1;
  }
}
