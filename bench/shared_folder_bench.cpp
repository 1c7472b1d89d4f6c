// Writes of one computer alone on a folder that other computers may reach, through the store
// (Add + Requery, each write inside the file's hold) beside the bare engine's synced insert on the
// same folder, the two taking turns.
//
//   qalvenor-bench-shared --db FILE [--dir DIR] [--local-dir DIR] [--writes N]
//
// The same is measured on a local disk (LOCAL-DIR, by default FILE's folder): the goal is that
// the shared folder keeps the local write ratio within a tenth. FILE is copied into each folder
// twice, one copy per side. DIR defaults to the first mount that tests/reliability/with-sshfs or
// with-smb makes:
//
//   tests/reliability/with-sshfs 1 build-bench/bench/qalvenor-bench-shared --db PHONEBOOK
//   tests/reliability/with-smb 1 build-bench/bench/qalvenor-bench-shared --db PHONEBOOK

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "bench/sqlite_anchor.h"
#include "store/connection.h"
#include "store/recordset.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qalvenor::Value;

struct Options {
  fs::path db, dir, local_dir;
  int writes = 200;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  if (const char* mounts = std::getenv("QALVENOR_SHARED_MOUNTS")) {
    const std::string all = mounts;
    options.dir = all.substr(0, all.find(':'));
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--db") {
      options.db = value;
    } else if (name == "--dir") {
      options.dir = value;
    } else if (name == "--local-dir") {
      options.local_dir = value;
    } else if (name == "--writes") {
      options.writes = std::stoi(value);
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.db.empty() || options.dir.empty()) {
    throw std::runtime_error(
        "usage: qalvenor-bench-shared --db FILE [--dir DIR] [--local-dir DIR] [--writes N]");
  }
  if (options.local_dir.empty()) options.local_dir = options.db.parent_path();
  return options;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One side of the comparison: a run of writes, timed one by one.
class Side {
 public:
  virtual ~Side() = default;
  virtual double TimedWrite() = 0;
};

class OursAddAndRequery final : public Side {
 public:
  explicit OursAddAndRequery(const fs::path& file) {
    connection_.SetProvider(qalvenor::store::kEngineProvider);
    connection_.Open(file.string());
    cursor_.Open("PHON", connection_);
  }
  double TimedWrite() override {
    const auto start = Clock::now();
    cursor_.AddNew(qalvenor::kFieldNames, kValues);
    cursor_.Requery();
    return MillisecondsSince(start);
  }

 private:
  static constexpr std::array<Value, 3> kValues = {Value("a name"), Value("0123456789"),
                                                   Value("an address")};
  qalvenor::store::Connection connection_;
  qalvenor::store::Recordset cursor_;
};

class BareInsert final : public Side {
 public:
  explicit BareInsert(const fs::path& file)
      : file_(file),
        insert_(file_.handle(),
                "INSERT INTO \"PHON\" (\"Name\", \"phon\", \"ADDERSS\") "
                "VALUES ('a name', '0123456789', 'an address')") {
    file_.Exec("PRAGMA synchronous = FULL");
  }
  // An SMB share now and then refuses to remove the journal just after the engine closed it,
  // so the commit fails and the engine rolls the insert back: the insert is then made again,
  // within the same timed write, and counted.
  double TimedWrite() override {
    const auto start = Clock::now();
    while (!TryInsert()) ++journal_refusals_;
    return MillisecondsSince(start);
  }
  int journal_refusals() const { return journal_refusals_; }

 private:
  bool TryInsert() {
    try {
      file_.Exec("BEGIN IMMEDIATE");
      insert_.Step();
      insert_.Reset();
      file_.Exec("COMMIT");
      return true;
    } catch (const std::runtime_error&) {
      if (sqlite3_extended_errcode(file_.handle()) != SQLITE_IOERR_DELETE) throw;
      insert_.Reset();
      if (!sqlite3_get_autocommit(file_.handle())) file_.Exec("ROLLBACK");
      return false;
    }
  }

  int journal_refusals_ = 0;
  qalvenor::bench::SqliteFile file_;
  qalvenor::bench::PreparedStatement insert_;
};

// The two sides take turns, a short run each, so that a machine or a server that slows down
// meanwhile slows both alike.
void TakeTurns(Side& ours, Side& bare, int writes, std::vector<double>& oursTimes,
               std::vector<double>& bareTimes) {
  constexpr int kRun = 10;
  for (int done = 0; done < writes; done += kRun) {
    for (int i = 0; i < kRun; ++i) oursTimes.push_back(ours.TimedWrite());
    for (int i = 0; i < kRun; ++i) bareTimes.push_back(bare.TimedWrite());
  }
}

// Add + Requery beside the bare insert, on copies of `db` in `dir`.
qalvenor::bench::GoalResult MeasureIn(const fs::path& db, const fs::path& dir, int writes,
                                      const std::string& where) {
  const fs::path ours = dir / "bench-ours.mdb", bare = dir / "bench-bare.mdb";
  for (const fs::path& copy : {ours, bare}) {
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  }
  std::vector<double> oursTimes, bareTimes;
  {
    OursAddAndRequery oursSide(ours);
    BareInsert bareSide(bare);
    TakeTurns(oursSide, bareSide, writes, oursTimes, bareTimes);
    if (bareSide.journal_refusals() > 0) {
      std::printf("%s: the bare engine's commit failed %d times in %zu writes (the journal could "
                  "not be removed) and was made again\n",
                  where.c_str(), bareSide.journal_refusals(), bareTimes.size());
    }
  }
  fs::remove(ours);
  fs::remove(bare);
  qalvenor::bench::GoalResult add;
  add.title = "Add + Requery, one computer alone, " + where + " (" + dir.string() + ")";
  add.unit = "ms";
  add.figure = qalvenor::bench::Median(oursTimes);
  add.anchor = qalvenor::bench::Median(bareTimes);
  add.ratio = add.figure / add.anchor;
  add.ratio_text = "ours / bare sqlite";
  return add;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    // The goal: on a shared folder, the write ratio the same program keeps on a local disk,
    // within a tenth.
    qalvenor::bench::GoalResult local =
        MeasureIn(options.db, options.local_dir, options.writes, "local disk");
    local.key = "local_add";
    local.goal = "the reference for the next line";
    local.judged = false;
    local.unjudged = "reference";
    qalvenor::bench::GoalResult shared =
        MeasureIn(options.db, options.dir, options.writes, "shared folder");
    shared.key = "shared_add";
    char goal[96];
    std::snprintf(goal, sizeof goal, "ratio <= 1.1 x local %.2fx", local.ratio);
    shared.goal = goal;
    shared.met = shared.ratio <= 1.1 * local.ratio;
    qalvenor::bench::PrintGoals("Writes on a shared folder", {local, shared});
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-shared: %s\n", e.what());
    return 1;
  }
}
