// What the hold of a phone book costs on this computer's own disk, where the file may be served to
// other computers: a write inside the hold beside the bare engine's write with the same sync
// settings (synchronous FULL, a rollback journal), and the store's start-up with and without the
// hold.
//
//   qalvenor-bench-local-hold [--dir DIR] [--writes N] [--alone N] [--entries N]
//
// DIR (by default the current folder) must lie on a local disk: a tmpfs syncs nothing and says
// nothing of the cost. Writes in a row keep the hold from one to the next; a write alone (after
// the program was idle longer than a hold is kept) takes it afresh and lets it go again. Each
// write alone, with the hold and bare alike, follows the same idle time, the two sides in turns
// and each first every other time. Every figure is a median, printed with its spread; the sync
// settings of each side are read from its connection and printed, and must agree.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/goals.h"
#include "bench/sqlite_anchor.h"
#include "store/connection.h"
#include "store/recordset.h"
#include "store/sqlite/database.h"
#include "store/sqlite/statement.h"
#include "store/sqlite/transaction.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qalvenor::sqlite::Sharing;

constexpr const char* kInsert =
    "INSERT INTO \"PHON\" (\"Name\", \"phon\", \"ADDERSS\") "
    "VALUES ('a name', '0123456789', 'an address')";

struct Options {
  fs::path dir = ".";
  int writes = 300;
  int alone = 30;
  int entries = 10000;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--dir") {
      options.dir = value;
    } else if (name == "--writes") {
      options.writes = std::stoi(value);
    } else if (name == "--alone") {
      options.alone = std::stoi(value);
    } else if (name == "--entries") {
      options.entries = std::stoi(value);
    } else {
      throw std::runtime_error("unknown option " + name +
                               "; usage: qalvenor-bench-local-hold [--dir DIR] [--writes N] "
                               "[--alone N] [--entries N]");
    }
  }
  return options;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void MakePhoneBook(const fs::path& file, int entries) {
  fs::remove(file);
  std::ofstream{file};  // an empty file is an empty database
  qalvenor::bench::SqliteFile book(file);
  book.Exec(
      "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" TEXT, "
      "\"ADDERSS\" TEXT)");
  book.Exec("BEGIN");
  book.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(entries) +
            ") INSERT INTO PHON (Name, phon, ADDERSS) SELECT 'name ' || i, '0770' || i, "
            "'address ' || i FROM n");
  book.Exec("COMMIT");
}

// The settings that decide what a commit syncs, as the engine reports them.
constexpr const char* kSyncPragmas[] = {"synchronous", "journal_mode", "locking_mode",
                                        "fullfsync", "page_size"};

// A write through the store's layer over the engine: inside the hold, or with the hold off.
class StoreWrite {
 public:
  StoreWrite(const fs::path& file, Sharing sharing) : db_(file.string(), Options(sharing)) {}
  double Timed() {
    const auto start = Clock::now();
    qalvenor::sqlite::WriteTransaction transaction(db_);
    qalvenor::sqlite::Statement insert(db_, kInsert);
    insert.Step();
    transaction.Commit();
    return MillisecondsSince(start);
  }
  // The sync settings a write runs with, read inside a write's hold.
  std::string Settings() {
    qalvenor::sqlite::WriteTransaction transaction(db_);
    std::string settings;
    for (const char* pragma : kSyncPragmas) {
      qalvenor::sqlite::Statement read(db_, std::string("PRAGMA ") + pragma);
      read.Step();
      const qalvenor::Value value = read.ColumnValue(0);
      settings += std::string(settings.empty() ? "" : ", ") + pragma + " " +
                  std::string(value.value_or("?"));
    }
    transaction.Commit();
    return settings;
  }

 private:
  static qalvenor::sqlite::OpenOptions Options(Sharing sharing) {
    qalvenor::sqlite::OpenOptions options;
    options.sharing = sharing;
    return options;
  }
  qalvenor::sqlite::Database db_;
};

class BareWrite {
 public:
  explicit BareWrite(const fs::path& file) : file_(file), insert_(file_.handle(), kInsert) {
    file_.Exec("PRAGMA synchronous = FULL");
    file_.Exec("PRAGMA journal_mode = DELETE");
  }
  double Timed() {
    const auto start = Clock::now();
    file_.Exec("BEGIN IMMEDIATE");
    insert_.Step();
    insert_.Reset();
    file_.Exec("COMMIT");
    return MillisecondsSince(start);
  }
  std::string Settings() {
    std::string settings;
    for (const char* pragma : kSyncPragmas) {
      settings += std::string(settings.empty() ? "" : ", ") + pragma + " " +
                  file_.QueryText(std::string("PRAGMA ") + pragma).value_or("?");
    }
    return settings;
  }

 private:
  qalvenor::bench::SqliteFile file_;
  qalvenor::bench::PreparedStatement insert_;
};

// The store's start-up: open, the cursor over "PHON", and its whole read.
double TimedStartUp(const fs::path& file, Sharing sharing) {
  const auto start = Clock::now();
  qalvenor::store::ConnectionOptions options;
  options.sharing = sharing;
  qalvenor::store::Connection connection(options);
  connection.SetProvider(qalvenor::store::kEngineProvider);
  connection.Open(file.string());
  qalvenor::store::Recordset cursor;
  cursor.Open("PHON", connection);
  cursor.MoveLast();
  return MillisecondsSince(start);
}

// The value below which `share` of `values` lie (nearest rank).
double Quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// A series' count, median and spread (the middle half, and the middle 80%), for the reader to
// judge how far the medians can be trusted.
void PrintSpread(const char* name, const std::vector<double>& ms) {
  std::printf("  %-40s n=%-4zu median %.3f  p25-p75 %.3f-%.3f  p10-p90 %.3f-%.3f ms\n", name,
              ms.size(), qalvenor::bench::Median(ms), Quantile(ms, 0.25), Quantile(ms, 0.75),
              Quantile(ms, 0.10), Quantile(ms, 0.90));
}

// Sleeps longer than a hold is kept after its last use (a second, with a tenth for the keeper's
// look), so that the next write of the store takes the hold afresh.
void IdlePastTheKeptHold() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
}

qalvenor::bench::GoalResult Result(std::string key, std::string title, double figure,
                                   double anchor, std::string ratioText, std::string goal,
                                   double most) {
  qalvenor::bench::GoalResult r;
  r.key = std::move(key);
  r.title = std::move(title);
  r.unit = "ms";
  r.figure = figure;
  r.anchor = anchor;
  r.ratio = figure / anchor;
  r.ratio_text = std::move(ratioText);
  r.goal = std::move(goal);
  r.met = r.ratio <= most;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    if (qalvenor::sqlite::MayBeShared(options.dir.string())) {
      throw std::runtime_error(options.dir.string() + " is not on a local disk");
    }
    const fs::path held = options.dir / "bench-held.mdb", unheld = options.dir / "bench-unheld.mdb",
                   bare = options.dir / "bench-bare.mdb";
    for (const fs::path& file : {held, unheld, bare}) MakePhoneBook(file, options.entries);

    std::vector<double> heldTimes, unheldTimes, bareTimes, aloneTimes, aloneBareTimes;
    {
      StoreWrite heldSide(held, Sharing::Detect);
      StoreWrite unheldSide(unheld, Sharing::Local);
      BareWrite bareSide(bare);
      const std::string heldSettings = heldSide.Settings(), unheldSettings = unheldSide.Settings(),
                        bareSettings = bareSide.Settings();
      std::printf("sync settings: held: %s\n               unheld: %s\n               bare: %s\n",
                  heldSettings.c_str(), unheldSettings.c_str(), bareSettings.c_str());
      if (heldSettings != bareSettings || unheldSettings != bareSettings) {
        throw std::runtime_error("the sides write with different sync settings");
      }
      // Short runs in turn, so that a disk that slows down meanwhile slows every side alike.
      for (int done = 0; done < options.writes; done += 10) {
        for (int i = 0; i < 10; ++i) heldTimes.push_back(heldSide.Timed());
        for (int i = 0; i < 10; ++i) unheldTimes.push_back(unheldSide.Timed());
        for (int i = 0; i < 10; ++i) bareTimes.push_back(bareSide.Timed());
      }
      // Each write alone after the same idle time, so that the disk and the processor are in
      // the same state for both sides.
      for (int i = 0; i < options.alone; ++i) {
        const auto heldWrite = [&] {
          IdlePastTheKeptHold();
          aloneTimes.push_back(heldSide.Timed());
        };
        const auto bareWrite = [&] {
          IdlePastTheKeptHold();
          aloneBareTimes.push_back(bareSide.Timed());
        };
        if (i % 2 == 0) {
          heldWrite();
          bareWrite();
        } else {
          bareWrite();
          heldWrite();
        }
      }
    }
    std::vector<double> startHeld, startUnheld;
    for (int i = 0; i < 31; ++i) {
      startHeld.push_back(TimedStartUp(held, Sharing::Detect));
      startUnheld.push_back(TimedStartUp(unheld, Sharing::Local));
    }
    for (const fs::path& file : {held, unheld, bare}) fs::remove(file);

    std::printf("\nmedians and spreads:\n");
    PrintSpread("write in a row, held", heldTimes);
    PrintSpread("write in a row, unheld", unheldTimes);
    PrintSpread("write in a row, bare sqlite", bareTimes);
    PrintSpread("write alone, held (hold taken afresh)", aloneTimes);
    PrintSpread("write alone, bare sqlite", aloneBareTimes);
    PrintSpread("start-up, held", startHeld);
    PrintSpread("start-up, unheld", startUnheld);
    using qalvenor::bench::Median;
    const std::string entries = std::to_string(options.entries) + " entries";
    qalvenor::bench::PrintGoals(
        "The hold on this computer's own disk (" + options.dir.string() + ")",
        {Result("local_write_in_a_row", "write inside the hold, writes in a row", Median(heldTimes),
                Median(bareTimes), "held / bare sqlite", "ratio <= 1.15x", 1.15),
         Result("local_write_hold_only", "write inside the hold against the same without it",
                Median(heldTimes), Median(unheldTimes), "held / unheld", "ratio <= 1.15x", 1.15),
         Result("local_write_alone", "write alone, the hold taken and let go", Median(aloneTimes),
                Median(aloneBareTimes), "held / bare sqlite", "ratio <= 1.15x", 1.15),
         Result("local_startup", "start-up (open, cursor, whole read), " + entries,
                Median(startHeld), Median(startUnheld), "held / unheld", "ratio <= 1.15x", 1.15)});
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-local-hold: %s\n", e.what());
    return 1;
  }
}
