// Search and write figures of the record store on one phone book file, each beside the bare
// SQLite figure it is judged against, measured in the same process on the same file.
//
//   qalvenor-bench-store --db FILE --work-dir DIR [--label 1M] [--figures FILE] [--smoke]
//                        [Google Benchmark flags]
//
// The file is copied into DIR first: the write benchmarks change the copy, never FILE.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/goals.h"
#include "bench/sqlite_anchor.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/recordset.h"

namespace qalvenor::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 3> kFieldList = {"Name", "phon", "ADDERSS"};
// Two versions of a written entry, so that each Edit really changes the stored bytes.
const std::array<std::array<store::Value, 3>, 2> kWrittenEntries = {{
    {"سمير عبد الكريم الحلبي", "٠٩٤٤ ١٢٣ ٤٥٦", "حلب، حي الجميلية، شارع النيل، بناء ١٢"},
    {"Samir Al-Halabi", "+963 944 123 456", "حلب، حي السبيل، شارع فيصل، بناء ٧"},
}};

// The phone book as the program holds it: a connection and its static cursor over "PHON".
struct PhoneBook {
  explicit PhoneBook(const fs::path& file) {
    connection.SetProvider(store::kEngineProvider);
    connection.Open(file.string());
    cursor.Open("PHON", connection, store::adOpenStatic, store::adLockPessimistic,
                store::adCmdUnspecified);
    name.emplace(cursor.GetFields().Item("Name"));
  }
  store::Connection connection;
  store::Recordset cursor;
  std::optional<store::Field> name;
};

struct Options {
  fs::path db;
  fs::path work_dir;
  std::string label;
  fs::path figures;
  bool smoke = false;
};

// What the searches look for: a name whose first entry is at (or next to) the end of the table,
// and a name of the most common length that no entry has.
struct SearchTargets {
  std::string name_at_end;
  std::int64_t entries_before_it = 0;
  std::string missing_name;
};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The Name the search of the window finds first, from the start of the table.
std::optional<std::int64_t> FirstMatch(PhoneBook& book, std::string_view name) {
  book.cursor.MoveFirst();
  if (!book.cursor.FindForward(*book.name, name)) return std::nullopt;
  return book.cursor.CurrentRowId();
}

SearchTargets FindSearchTargets(PhoneBook& book, SqliteFile& file) {
  SearchTargets targets;
  {
    PreparedStatement last(file.handle(),
                           "SELECT rowid, \"Name\" FROM \"PHON\" WHERE \"Name\" IS NOT NULL "
                           "ORDER BY rowid DESC LIMIT 500");
    while (last.Step()) {
      const std::int64_t rowid = last.ColumnInt(0);
      const std::string name = last.ColumnText(1);
      if (FirstMatch(book, name) == rowid) {
        targets.name_at_end = name;
        targets.entries_before_it =
            file.QueryInt("SELECT count(*) FROM \"PHON\" WHERE rowid < " + std::to_string(rowid));
        break;
      }
    }
  }
  if (targets.name_at_end.empty()) {
    throw std::runtime_error("none of the last 500 entries holds the first entry of its name");
  }

  const std::int64_t length = file.QueryInt(
      "SELECT length(CAST(\"Name\" AS BLOB)) AS l FROM \"PHON\" WHERE \"Name\" IS NOT NULL "
      "GROUP BY l ORDER BY count(*) DESC, l LIMIT 1");
  const std::optional<std::string> sample =
      file.QueryText("SELECT \"Name\" FROM \"PHON\" WHERE length(CAST(\"Name\" AS BLOB)) = " +
                     std::to_string(length) + " LIMIT 1");
  if (!sample || sample->empty()) throw std::runtime_error("the table has no names to vary");
  // The same length and the same first bytes as a real name, only the last byte differs: the
  // hardest kind of miss for a scan that compares lengths and leading bytes first.
  std::string candidate = *sample;
  const auto last = static_cast<unsigned char>(candidate.back());
  const bool continuation = (last & 0xC0) == 0x80;
  const unsigned first = continuation ? 0x80 : 'a';
  const unsigned count = continuation ? 64 : 26;
  for (unsigned step = 1; step < count; ++step) {
    candidate.back() = static_cast<char>(first + (last - first + step) % count);
    if (!FirstMatch(book, candidate)) {
      targets.missing_name = candidate;
      return targets;
    }
  }
  throw std::runtime_error("every variant of \"" + *sample + "\" is a name in the table");
}

// ---- Search ---------------------------------------------------------------------------------

// One run of the name search as the window makes it on each keystroke: from the first entry,
// the first entry whose Name holds exactly the text, or past the end.
void SearchQalvenor(benchmark::State& state, PhoneBook& book, const std::string& text) {
  for (auto _ : state) {
    book.cursor.MoveFirst();
    bool found = book.cursor.FindForward(*book.name, text);
    benchmark::DoNotOptimize(found);
  }
}

// SQLite's own answer to the same question, without an index: its full scan of the table.
void SearchSqlite(benchmark::State& state, SqliteFile& file, const std::string& text) {
  PreparedStatement select(file.handle(), "SELECT rowid FROM \"PHON\" WHERE \"Name\" = ?1");
  for (auto _ : state) {
    select.BindText(1, text);
    bool found = select.Step();
    benchmark::DoNotOptimize(found);
    select.Reset();
  }
}

// ---- Open (what start-up spends on the table) ------------------------------------------------

void OpenQalvenor(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    PhoneBook book(file);
    benchmark::DoNotOptimize(book.cursor.RecordCount());
  }
}

// The least any full read of the table costs: every row stepped and its three texts fetched.
void OpenSqlite(benchmark::State& state, SqliteFile& file) {
  PreparedStatement select(
      file.handle(), "SELECT rowid, \"Name\", \"phon\", \"ADDERSS\" FROM \"PHON\" ORDER BY rowid");
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (select.Step()) {
      for (int f = 1; f <= 3; ++f) bytes += select.ColumnBytes(f);
    }
    select.Reset();
    benchmark::DoNotOptimize(bytes);
  }
}

// ---- Writes ---------------------------------------------------------------------------------

// A bare connection with the journal settings the store's connection has on the same file.
std::unique_ptr<SqliteFile> OpenLikeStore(const fs::path& file, PhoneBook& book) {
  auto bare = std::make_unique<SqliteFile>(file);
  PreparedStatement mode(book.connection.database().handle(), "PRAGMA journal_mode");
  mode.Step();
  PreparedStatement sync(book.connection.database().handle(), "PRAGMA synchronous");
  sync.Step();
  bare->Exec("PRAGMA journal_mode = " + mode.ColumnText(0));
  bare->Exec("PRAGMA synchronous = " + std::to_string(sync.ColumnInt(0)));
  return bare;
}

template <typename Fn>
void TimeIteration(benchmark::State& state, Fn&& fn) {
  const auto start = Clock::now();
  fn();
  state.SetIterationTime(Seconds(Clock::now() - start));
}

// Moves the cursor to the entry in the middle of the table (the cursor has no seek, and this is
// outside the timed part).
void MoveToMiddle(PhoneBook& book) {
  book.cursor.MoveFirst();
  const std::size_t half = book.cursor.RecordCount() / 2;
  for (std::size_t i = 0; i < half; ++i) book.cursor.MoveNext();
}

void AddQalvenor(benchmark::State& state, PhoneBook& book) {
  book.cursor.Requery();  // picks up what the bare connection wrote meanwhile
  std::size_t i = 0;
  for (auto _ : state) {
    TimeIteration(state, [&] {
      book.cursor.AddNew(kFieldList, kWrittenEntries[i++ % 2]);
      book.cursor.Requery();
    });
  }
}

void EditQalvenor(benchmark::State& state, PhoneBook& book) {
  book.cursor.Requery();
  MoveToMiddle(book);
  std::size_t i = 0;
  for (auto _ : state) {
    TimeIteration(state, [&] {
      book.cursor.Update(kFieldList, kWrittenEntries[i++ % 2]);
      book.cursor.Requery();
    });
  }
}

// Deletes the first entry, where a store that shifts its entries pays the most; an entry is added
// back at the end outside the timed part, so the table keeps its size.
void DeleteQalvenor(benchmark::State& state, PhoneBook& book) {
  book.cursor.Requery();
  for (auto _ : state) {
    book.cursor.MoveFirst();
    TimeIteration(state, [&] {
      book.cursor.Delete();
      book.cursor.Requery();
    });
    book.cursor.AddNew(kFieldList, kWrittenEntries[0]);
  }
}

void BindEntry(PreparedStatement& statement, const std::array<store::Value, 3>& entry) {
  for (int f = 0; f < 3; ++f) statement.BindText(f + 1, *entry[static_cast<std::size_t>(f)]);
}

void AddSqlite(benchmark::State& state, SqliteFile& bare) {
  PreparedStatement insert(bare.handle(),
                           "INSERT INTO \"PHON\"(\"Name\", \"phon\", \"ADDERSS\") "
                           "VALUES(?1, ?2, ?3)");
  std::size_t i = 0;
  for (auto _ : state) {
    TimeIteration(state, [&] {
      BindEntry(insert, kWrittenEntries[i++ % 2]);
      insert.Step();
      insert.Reset();
    });
  }
}

void EditSqlite(benchmark::State& state, SqliteFile& bare) {
  const std::int64_t count = bare.QueryInt("SELECT count(*) FROM \"PHON\"");
  const std::int64_t rowid = bare.QueryInt(
      "SELECT rowid FROM \"PHON\" ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(count / 2));
  PreparedStatement update(bare.handle(),
                           "UPDATE \"PHON\" SET \"Name\" = ?1, \"phon\" = ?2, \"ADDERSS\" = ?3 "
                           "WHERE rowid = ?4");
  std::size_t i = 0;
  for (auto _ : state) {
    TimeIteration(state, [&] {
      BindEntry(update, kWrittenEntries[i++ % 2]);
      update.BindInt(4, rowid);
      update.Step();
      update.Reset();
    });
  }
}

void DeleteSqlite(benchmark::State& state, SqliteFile& bare) {
  PreparedStatement remove(bare.handle(), "DELETE FROM \"PHON\" WHERE rowid = ?1");
  PreparedStatement insert(bare.handle(),
                           "INSERT INTO \"PHON\"(\"Name\", \"phon\", \"ADDERSS\") "
                           "VALUES(?1, ?2, ?3)");
  for (auto _ : state) {
    const std::int64_t first = bare.QueryInt("SELECT min(rowid) FROM \"PHON\"");
    TimeIteration(state, [&] {
      remove.BindInt(1, first);
      remove.Step();
      remove.Reset();
    });
    BindEntry(insert, kWrittenEntries[0]);
    insert.Step();
    insert.Reset();
  }
}

// ---- Reporting ------------------------------------------------------------------------------

// The console table as usual, and the median time of each benchmark (in microseconds) kept for
// the goals.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      medians_[run.run_name.function_name] =
          run.GetAdjustedRealTime() * MicrosecondsPer(run.time_unit);
    }
  }
  bool Has(const std::string& name) const { return medians_.count(name) != 0; }
  double MedianUs(const std::string& name) const {
    const auto it = medians_.find(name);
    if (it == medians_.end()) throw std::runtime_error("no figure for benchmark " + name);
    return it->second;
  }

 private:
  static double MicrosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-3;
      case benchmark::kMicrosecond:
        return 1;
      case benchmark::kMillisecond:
        return 1e3;
      case benchmark::kSecond:
        return 1e6;
    }
    return 1;
  }
  std::map<std::string, double> medians_;
};

std::vector<GoalResult> Goals(const MedianCollector& medians, const std::string& label) {
  std::vector<GoalResult> goals;
  for (const auto& [key, title] :
       {std::pair{"search_end", "name at the end"}, std::pair{"search_missing", "missing name"}}) {
    if (!medians.Has(std::string(key) + "/qalvenor") ||
        !medians.Has(std::string(key) + "/sqlite")) {
      continue;
    }
    GoalResult r;
    r.key = key;
    r.title = "Search, " + std::string(title) + " (" + label + ")";
    r.figure = medians.MedianUs(std::string(key) + "/qalvenor") / 1000;
    r.anchor = medians.MedianUs(std::string(key) + "/sqlite") / 1000;
    r.unit = "ms";
    r.ratio = r.anchor / r.figure;
    r.ratio_text = "sqlite / ours";
    r.goal = "ours <= 1 ms and ratio >= 100x";
    r.met = r.figure <= 1.0 && r.ratio >= 100;
    goals.push_back(r);
  }
  for (const auto& [key, title] :
       {std::pair{"add", "Add + Requery"}, std::pair{"edit", "Edit + Requery"},
        std::pair{"delete", "Delete + Requery"}}) {
    if (!medians.Has(std::string(key) + "/qalvenor") ||
        !medians.Has(std::string(key) + "/sqlite")) {
      continue;
    }
    GoalResult r;
    r.key = key;
    r.title = std::string(title) + " (" + label + ")";
    r.figure = medians.MedianUs(std::string(key) + "/qalvenor") / 1000;
    r.anchor = medians.MedianUs(std::string(key) + "/sqlite") / 1000;
    r.unit = "ms";
    r.ratio = r.figure / r.anchor;
    r.ratio_text = "ours / bare sqlite";
    r.goal = "ratio <= 2x";
    r.met = r.ratio <= 2.0;
    goals.push_back(r);
  }
  return goals;
}

// ---- Options and main -----------------------------------------------------------------------

Options TakeOptions(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--db") {
      options.db = value();
    } else if (arg == "--work-dir") {
      options.work_dir = value();
    } else if (arg == "--label") {
      options.label = value();
    } else if (arg == "--figures") {
      options.figures = value();
    } else if (arg == "--smoke") {
      options.smoke = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (options.db.empty() || options.work_dir.empty()) {
    throw std::runtime_error(
        "usage: qalvenor-bench-store --db FILE --work-dir DIR [--label L] [--figures FILE] "
        "[--smoke] [benchmark flags]");
  }
  if (options.label.empty()) options.label = options.db.stem().string();
  return options;
}

fs::path CopyToWorkDir(const Options& options) {
  fs::create_directories(options.work_dir);
  const fs::path copy = options.work_dir / "store-bench.mdb";
  fs::remove(fs::path(copy.string() + "-journal"));
  fs::copy_file(options.db, copy, fs::copy_options::overwrite_existing);
  // The fresh copy sits in the page cache unwritten; the first write's sync would carry all of
  // it to the disk. One synced write now puts that outside every timed part.
  SqliteFile settle(copy);
  settle.Exec("PRAGMA synchronous = FULL");
  settle.Exec(
      "UPDATE \"PHON\" SET \"Name\" = \"Name\" WHERE rowid = (SELECT min(rowid) FROM \"PHON\")");
  return copy;
}

template <typename Fn>
benchmark::internal::Benchmark* Register(const std::string& name, bool manualTime, Fn&& fn) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn));
  b->Unit(benchmark::kMicrosecond);
  if (manualTime) b->UseManualTime();
  return b;
}

int Run(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  const fs::path copy = CopyToWorkDir(options);

  // Many short repetitions in a random order, so a noisy moment of the machine falls on both
  // sides of each ratio alike; the median of the repetitions is the figure.
  std::vector<std::string> args(argv, argv + argc);
  args.insert(args.begin() + 1,
              {"--benchmark_enable_random_interleaving=true",
               options.smoke ? "--benchmark_repetitions=1" : "--benchmark_repetitions=9",
               options.smoke ? "--benchmark_min_time=0.001" : "--benchmark_min_time=0.4"});
  std::vector<char*> argvBench;
  for (std::string& a : args) argvBench.push_back(a.data());
  int argcBench = static_cast<int>(argvBench.size());
  benchmark::Initialize(&argcBench, argvBench.data());

  PhoneBook searched(copy);
  SqliteFile plain(copy);
  const std::int64_t indexes = plain.QueryInt(
      "SELECT count(*) FROM pragma_index_list('PHON') AS l, pragma_index_info(l.name) AS i "
      "WHERE i.name = 'Name' COLLATE NOCASE");
  if (indexes != 0) throw std::runtime_error("the file has an index on Name: not a fair anchor");
  const SearchTargets targets = FindSearchTargets(searched, plain);
  // Both sides must give the same answer before their speed means anything.
  {
    PreparedStatement check(plain.handle(), "SELECT rowid FROM \"PHON\" WHERE \"Name\" = ?1");
    check.BindText(1, targets.name_at_end);
    if (!check.Step() || FirstMatch(searched, targets.name_at_end) != check.ColumnInt(0)) {
      throw std::runtime_error("the store and SQLite disagree on the first entry of a name");
    }
  }
  std::printf("%s: %zu entries; name at the end: entry %lld; missing name: %zu bytes\n",
              options.label.c_str(), searched.cursor.RecordCount(),
              static_cast<long long>(targets.entries_before_it + 1), targets.missing_name.size());

  PhoneBook written(copy);
  const std::unique_ptr<SqliteFile> bare = OpenLikeStore(copy, written);

  const std::string end = targets.name_at_end;
  const std::string missing = targets.missing_name;
  Register("search_end/qalvenor", false,
           [&](benchmark::State& s) { SearchQalvenor(s, searched, end); });
  Register("search_end/sqlite", false, [&](benchmark::State& s) { SearchSqlite(s, plain, end); });
  Register("search_missing/qalvenor", false,
           [&](benchmark::State& s) { SearchQalvenor(s, searched, missing); });
  Register("search_missing/sqlite", false,
           [&](benchmark::State& s) { SearchSqlite(s, plain, missing); });
  Register("open/qalvenor", false, [&](benchmark::State& s) { OpenQalvenor(s, copy); });
  Register("open/sqlite", false, [&](benchmark::State& s) { OpenSqlite(s, plain); });
  Register("add/qalvenor", true, [&](benchmark::State& s) { AddQalvenor(s, written); });
  Register("add/sqlite", true, [&](benchmark::State& s) { AddSqlite(s, *bare); });
  Register("edit/qalvenor", true, [&](benchmark::State& s) { EditQalvenor(s, written); });
  Register("edit/sqlite", true, [&](benchmark::State& s) { EditSqlite(s, *bare); });
  Register("delete/qalvenor", true, [&](benchmark::State& s) { DeleteQalvenor(s, written); });
  Register("delete/sqlite", true, [&](benchmark::State& s) { DeleteSqlite(s, *bare); });

  MedianCollector medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  benchmark::Shutdown();

  const std::vector<GoalResult> goals = Goals(medians, options.label);
  PrintGoals("Store goals at " + options.label + " entries", goals);
  if (!options.figures.empty()) AppendFigures(options.figures, options.label, goals);
  return 0;
}

}  // namespace
}  // namespace qalvenor::bench

int main(int argc, char** argv) {
  try {
    return qalvenor::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-store: %s\n", e.what());
    return 1;
  }
}
