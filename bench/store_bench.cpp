// Search and write figures of the record store on one phone book file, each beside the bare
// SQLite figure it is judged against, measured in the same process on the same file.
//
//   qalvenor-bench-store --db FILE --work-dir DIR [--label 1M] [--figures FILE] [--smoke]
//                        [Google Benchmark flags]
//
// The file is copied into DIR first: the write benchmarks change the copy, never FILE.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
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
#include "store/engine_database.h"
#include "store/recordset.h"

namespace qalvenor::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto& kFieldList = kFieldNames;
// Two versions of a written entry, so that each Edit really changes the stored bytes.
const std::array<std::array<Value, 3>, 2> kWrittenEntries = {{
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
    // The bare writes use this connection too, which the table's read holds until it ends.
    cursor.FinishReading();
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

// ---- Paired measurement ---------------------------------------------------------------------

// Each iteration times our operation and its anchor one right after the other, in alternating
// order, so that whatever the shared machine does at that moment falls on both alike. A side's
// figure is the median of its samples.
struct Samples {
  std::vector<double> ours, anchor;  // seconds per operation
};

// One side of a pair: what is timed, what is done untimed before each run of it, and how many
// runs make one sample (for operations too short to time one at a time).
struct Side {
  std::function<void()> run;
  std::function<void()> prepare;
  int batch = 1;
};

double TimeOne(const Side& side) {
  if (!side.prepare) {
    const auto start = Clock::now();
    for (int i = 0; i < side.batch; ++i) side.run();
    return Seconds(Clock::now() - start) / side.batch;
  }
  double total = 0;
  for (int i = 0; i < side.batch; ++i) {
    side.prepare();
    const auto start = Clock::now();
    side.run();
    total += Seconds(Clock::now() - start);
  }
  return total / side.batch;
}

void RunPaired(benchmark::State& state, const Side& ours, const Side& anchor, Samples& samples) {
  std::vector<double> mine, theirs;
  bool oursFirst = true;
  for (auto _ : state) {
    double o = 0, a = 0;
    if (oursFirst) {
      o = TimeOne(ours);
      a = TimeOne(anchor);
    } else {
      a = TimeOne(anchor);
      o = TimeOne(ours);
    }
    oursFirst = !oursFirst;
    mine.push_back(o);
    theirs.push_back(a);
    state.SetIterationTime(o + a);
  }
  state.counters["ours_us"] = Median(mine) * 1e6;
  state.counters["anchor_us"] = Median(theirs) * 1e6;
  samples.ours.insert(samples.ours.end(), mine.begin(), mine.end());
  samples.anchor.insert(samples.anchor.end(), theirs.begin(), theirs.end());
}

// Enough runs of `side` to make a sample of at least 50 microseconds.
int BatchFor(const Side& side) {
  side.run();
  const auto start = Clock::now();
  side.run();
  const double once = std::max(Seconds(Clock::now() - start), 1e-9);
  return static_cast<int>(std::clamp(50e-6 / once, 1.0, 100000.0));
}

// ---- Search ---------------------------------------------------------------------------------

// One run of the name search as the window makes it on each keystroke: from the first entry,
// the first entry whose Name holds exactly the text, or past the end.
Side SearchQalvenor(PhoneBook& book, const std::string& text) {
  Side side;
  side.run = [&book, text] {
    book.cursor.MoveFirst();
    bool found = book.cursor.FindForward(*book.name, text);
    benchmark::DoNotOptimize(found);
  };
  side.batch = BatchFor(side);
  return side;
}

// SQLite's own answer to the same question, without an index: its full scan of the table.
Side SearchSqlite(PreparedStatement& select, const std::string& text) {
  Side side;
  side.run = [&select, text] {
    select.BindText(1, text);
    bool found = select.Step();
    benchmark::DoNotOptimize(found);
    select.Reset();
  };
  return side;
}

// ---- Open (what start-up spends on the table) -----------------------------------------------

// Connection.Open and Recordset.Open on the file: the whole table read into the cursor. In this
// process the memory comes back from the previous run, so it is cheaper than at start-up.
Side OpenQalvenor(const fs::path& file, std::optional<PhoneBook>& opened) {
  Side side;
  side.prepare = [&opened] { opened.reset(); };
  // The whole read, the part behind the first entry included.
  side.run = [&opened, file] {
    opened.emplace(file);
    opened->cursor.FinishReading();
  };
  return side;
}

// The least any full read of the table costs: every row stepped and its three texts fetched.
Side OpenSqlite(PreparedStatement& select) {
  Side side;
  side.run = [&select] {
    std::size_t bytes = 0;
    while (select.Step()) {
      for (int f = 1; f <= 3; ++f) bytes += select.ColumnBytes(f);
    }
    select.Reset();
    benchmark::DoNotOptimize(bytes);
  };
  return side;
}

// ---- Writes ---------------------------------------------------------------------------------
//
// The bare writes go through the cursor's own connection: the same file, the same journal
// settings, and no change of PRAGMA data_version that would make the cursor's Requery read the
// table again. They touch only entries the cursor's writes leave alone, so both stay valid.

// The engine's handle of the cursor's connection. The store reaches it only inside a hold; on a
// local disk the connection stays open from one hold to the next, so the bare writes use it
// without one, as the engine alone would.
sqlite3* EngineHandleOf(sqlite::Database& database) {
  const sqlite::Hold hold(database);
  return database.handle();
}

struct Bare {
  explicit Bare(sqlite3* db)
      : handle(db),
        insert(db, "INSERT INTO \"PHON\"(\"Name\", \"phon\", \"ADDERSS\") VALUES(?1, ?2, ?3)"),
        update(
            db,
            "UPDATE \"PHON\" SET \"Name\" = ?1, \"phon\" = ?2, \"ADDERSS\" = ?3 WHERE rowid = ?4"),
        remove(db, "DELETE FROM \"PHON\" WHERE rowid = ?1") {}
  sqlite3* handle;
  PreparedStatement insert, update, remove;
};

void BindEntry(PreparedStatement& statement, const std::array<Value, 3>& entry) {
  for (int f = 0; f < 3; ++f) statement.BindText(f + 1, *entry[static_cast<std::size_t>(f)]);
}

void Write(PreparedStatement& statement) {
  statement.Step();
  statement.Reset();
}

// Moves the cursor to the entry in the middle of the table (the cursor has no seek, and this is
// outside the timed part).
void MoveToMiddle(PhoneBook& book) {
  book.cursor.MoveFirst();
  const std::size_t half = book.cursor.RecordCount() / 2;
  for (std::size_t i = 0; i < half; ++i) book.cursor.MoveNext();
}

struct WriteSides {
  Side add_ours, add_anchor, edit_ours, edit_anchor, delete_ours, delete_anchor;
};

WriteSides MakeWriteSides(PhoneBook& book, Bare& bare, SqliteFile& plain) {
  WriteSides w;
  const std::int64_t count = plain.QueryInt("SELECT count(*) FROM \"PHON\"");
  const auto rowidAt = [&](std::int64_t index) {
    return plain.QueryInt("SELECT rowid FROM \"PHON\" ORDER BY rowid LIMIT 1 OFFSET " +
                          std::to_string(index));
  };
  auto turn = std::make_shared<std::size_t>(0);

  w.add_ours.run = [&book, turn] {
    book.cursor.AddNew(kFieldList, kWrittenEntries[++*turn % 2]);
    book.cursor.Requery();
  };
  w.add_anchor.run = [&bare] {
    BindEntry(bare.insert, kWrittenEntries[0]);
    Write(bare.insert);
  };

  // Ours edits the entry in the middle; the bare write the one after it.
  auto editing = std::make_shared<bool>(false);
  w.edit_ours.prepare = [&book, editing] {
    if (!*editing) MoveToMiddle(book);
    *editing = true;
  };
  w.edit_ours.run = [&book, turn] {
    book.cursor.Update(kFieldList, kWrittenEntries[++*turn % 2]);
    book.cursor.Requery();
  };
  const std::int64_t nextToMiddle = rowidAt(count / 2 + 1);
  // Each side keeps its own turn: a write of the bytes already stored changes no page, and the
  // engine then commits without writing anything.
  auto anchorTurn = std::make_shared<std::size_t>(0);
  w.edit_anchor.run = [&bare, anchorTurn, nextToMiddle] {
    BindEntry(bare.update, kWrittenEntries[++*anchorTurn % 2]);
    bare.update.BindInt(4, nextToMiddle);
    Write(bare.update);
  };

  // Ours deletes the first entry, where a store that shifts its entries would pay the most; the
  // bare write deletes entries below the middle, one after another. Each side adds an entry back
  // at the end first, untimed, so the table keeps its size.
  w.delete_ours.prepare = [&book, editing] {
    *editing = false;
    book.cursor.AddNew(kFieldList, kWrittenEntries[0]);
    book.cursor.MoveFirst();
  };
  w.delete_ours.run = [&book] {
    book.cursor.Delete();
    book.cursor.Requery();
  };
  auto victims = std::make_shared<std::vector<std::int64_t>>();
  {
    PreparedStatement below(plain.handle(),
                            "SELECT rowid FROM \"PHON\" WHERE rowid < ?1 ORDER BY rowid DESC "
                            "LIMIT 100000");
    below.BindInt(1, nextToMiddle - 1);
    while (below.Step()) victims->push_back(below.ColumnInt(0));
    std::reverse(victims->begin(), victims->end());
  }
  auto victim = std::make_shared<std::int64_t>(0);
  w.delete_anchor.prepare = [&bare, victims, victim] {
    BindEntry(bare.insert, kWrittenEntries[0]);
    Write(bare.insert);
    if (victims->empty()) throw std::runtime_error("no entries left below the middle to delete");
    *victim = victims->back();
    victims->pop_back();
  };
  w.delete_anchor.run = [&bare, victim] {
    bare.remove.BindInt(1, *victim);
    Write(bare.remove);
  };
  return w;
}

// ---- Goals ----------------------------------------------------------------------------------

std::vector<GoalResult> Goals(std::map<std::string, Samples>& samples, const std::string& label) {
  std::vector<GoalResult> goals;
  const auto figure = [&](const std::string& key, GoalResult& r) {
    r.key = key;
    r.figure = Median(samples[key].ours) * 1e3;
    r.anchor = Median(samples[key].anchor) * 1e3;
    r.unit = "ms";
  };
  for (const auto& [key, title] :
       {std::pair{"search_end", "name at the end"}, std::pair{"search_missing", "missing name"}}) {
    if (samples[key].ours.empty()) continue;
    GoalResult r;
    figure(key, r);
    r.title = "Search, " + std::string(title) + " (" + label + ")";
    r.ratio = r.anchor / r.figure;
    r.ratio_text = "sqlite / ours";
    r.goal = "ours <= 1 ms and ratio >= 100x";
    r.met = r.figure <= 1.0 && r.ratio >= 100;
    goals.push_back(r);
  }
  for (const auto& [key, title] :
       {std::pair{"add", "Add + Requery"}, std::pair{"edit", "Edit + Requery"},
        std::pair{"delete", "Delete + Requery"}, std::pair{"open", "Open (read the table)"}}) {
    if (samples[key].ours.empty()) continue;
    GoalResult r;
    figure(key, r);
    r.title = std::string(title) + " (" + label + ")";
    r.ratio = r.figure / r.anchor;
    r.ratio_text = key == std::string("open") ? "ours / sqlite step" : "ours / bare sqlite";
    r.goal = key == std::string("open") ? "(no goal: start-up's part)" : "ratio <= 2x";
    r.met = r.ratio <= 2.0;
    r.judged = key != std::string("open");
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

// Iterations for a pair at this size: `atMillion` at a million entries, more for smaller tables
// (their operations are quicker), at most `most`.
benchmark::IterationCount Iterations(const Options& options, std::size_t entries, double atMillion,
                                     double most) {
  if (options.smoke) return 3;
  const double scaled = atMillion * 1e6 / static_cast<double>(std::max<std::size_t>(entries, 1));
  return static_cast<benchmark::IterationCount>(std::clamp(scaled, atMillion, most));
}

int Run(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  const fs::path copy = CopyToWorkDir(options);

  std::vector<std::string> args(argv, argv + argc);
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
  PreparedStatement select(plain.handle(), "SELECT rowid FROM \"PHON\" WHERE \"Name\" = ?1");
  // Both sides must give the same answer before their speed means anything.
  select.BindText(1, targets.name_at_end);
  if (!select.Step() || FirstMatch(searched, targets.name_at_end) != select.ColumnInt(0)) {
    throw std::runtime_error("the store and SQLite disagree on the first entry of a name");
  }
  select.Reset();
  const std::size_t entries = searched.cursor.RecordCount();
  std::printf("%s: %zu entries; name at the end: entry %lld; missing name: %zu bytes\n",
              options.label.c_str(), entries, static_cast<long long>(targets.entries_before_it + 1),
              targets.missing_name.size());

  PhoneBook written(copy);
  Bare bare(EngineHandleOf(store::DatabaseOf(written.connection)));
  PreparedStatement readAll(plain.handle(),
                            "SELECT rowid, \"Name\", \"phon\", \"ADDERSS\" FROM \"PHON\" "
                            "ORDER BY rowid");
  std::optional<PhoneBook> opened;

  std::map<std::string, std::pair<Side, Side>> pairs;
  pairs["search_end"] = {SearchQalvenor(searched, targets.name_at_end),
                         SearchSqlite(select, targets.name_at_end)};
  pairs["search_missing"] = {SearchQalvenor(searched, targets.missing_name),
                             SearchSqlite(select, targets.missing_name)};
  pairs["open"] = {OpenQalvenor(copy, opened), OpenSqlite(readAll)};
  WriteSides w = MakeWriteSides(written, bare, plain);
  pairs["add"] = {w.add_ours, w.add_anchor};
  pairs["edit"] = {w.edit_ours, w.edit_anchor};
  pairs["delete"] = {w.delete_ours, w.delete_anchor};

  const std::map<std::string, benchmark::IterationCount> iterations = {
      {"search_end", Iterations(options, entries, 21, 501)},
      {"search_missing", Iterations(options, entries, 21, 501)},
      {"open", Iterations(options, entries, 5, 101)},
      {"add", Iterations(options, entries, 101, 101)},
      {"edit", Iterations(options, entries, 101, 101)},
      {"delete", Iterations(options, entries, 101, 101)},
  };
  std::map<std::string, Samples> samples;
  for (const std::string key : {"search_end", "search_missing", "add", "edit", "delete", "open"}) {
    auto& [ours, anchor] = pairs[key];
    benchmark::RegisterBenchmark(
        (key + "/qalvenor+anchor").c_str(),
        [&ours = ours, &anchor = anchor, &s = samples[key]](benchmark::State& state) {
          RunPaired(state, ours, anchor, s);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(iterations.at(key));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::vector<GoalResult> goals = Goals(samples, options.label);
  PrintGoals("Store goals at " + options.label + " entries (medians of paired samples)", goals);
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
