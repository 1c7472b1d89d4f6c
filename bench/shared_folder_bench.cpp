// Writes of one computer alone on a folder that other computers may reach, through the store
// (Add + Requery, each write inside the file's hold) beside the bare engine's synced insert on the
// same folder.
//
//   qalvenor-bench-shared --db FILE [--dir DIR] [--writes N]
//
// FILE is copied into DIR twice, one copy per side. DIR defaults to the first mount that
// tests/reliability/with-sshfs makes:
//
//   tests/reliability/with-sshfs 1 build-bench/bench/qalvenor-bench-shared --db PHONEBOOK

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
#include "store/connection.h"
#include "store/recordset.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qalvenor::Value;

struct Options {
  fs::path db, dir;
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
    } else if (name == "--writes") {
      options.writes = std::stoi(value);
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.db.empty() || options.dir.empty()) {
    throw std::runtime_error("usage: qalvenor-bench-shared --db FILE [--dir DIR] [--writes N]");
  }
  return options;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<double> OursAddAndRequery(const fs::path& file, int writes) {
  qalvenor::store::Connection connection;
  connection.SetProvider(qalvenor::store::kEngineProvider);
  connection.Open(file.string());
  qalvenor::store::Recordset cursor;
  cursor.Open("PHON", connection);
  const std::array<Value, 3> values = {Value("a name"), Value("0123456789"), Value("an address")};
  std::vector<double> times;
  for (int i = 0; i < writes; ++i) {
    const auto start = Clock::now();
    cursor.AddNew(qalvenor::kFieldNames, values);
    cursor.Requery();
    times.push_back(MillisecondsSince(start));
  }
  return times;
}

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

std::vector<double> BareInsert(const fs::path& file, int writes) {
  sqlite3* db = nullptr;
  Check(db, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  Check(db, sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr));
  sqlite3_stmt* insert = nullptr;
  Check(db, sqlite3_prepare_v2(db,
                               "INSERT INTO \"PHON\" (\"Name\", \"phon\", \"ADDERSS\") "
                               "VALUES ('a name', '0123456789', 'an address')",
                               -1, &insert, nullptr));
  std::vector<double> times;
  for (int i = 0; i < writes; ++i) {
    const auto start = Clock::now();
    Check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    Check(db, sqlite3_step(insert));
    sqlite3_reset(insert);
    Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    times.push_back(MillisecondsSince(start));
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    const fs::path ours = options.dir / "bench-ours.mdb", bare = options.dir / "bench-bare.mdb";
    for (const fs::path& copy : {ours, bare}) {
      fs::copy_file(options.db, copy, fs::copy_options::overwrite_existing);
    }
    qalvenor::bench::GoalResult add;
    add.key = "shared_add";
    add.title = "Add + Requery, one computer alone on " + options.dir.string();
    add.unit = "ms";
    add.figure = qalvenor::bench::Median(OursAddAndRequery(ours, options.writes));
    add.anchor = qalvenor::bench::Median(BareInsert(bare, options.writes));
    add.ratio = add.figure / add.anchor;
    add.ratio_text = "ours / bare sqlite";
    add.goal = "ratio <= 1.1x";
    add.met = add.ratio <= 1.1;
    qalvenor::bench::PrintGoals("Writes on a shared folder", {add});
    fs::remove(ours);
    fs::remove(bare);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvenor-bench-shared: %s\n", e.what());
    return 1;
  }
}
