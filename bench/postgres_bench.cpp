// The figures of a linked phone book on a PostgreSQL server, each beside the anchor it is judged
// against, measured in the same run on the same server table:
//
//   start-up   Connection.Open and Recordset.Open until the first entry can be shown, against
//              psql -X -Atc 'SELECT "Name", "phon", "ADDERSS" FROM ...' > /dev/null
//   writes     Add, Edit and Delete through the cursor, each with its Requery, against the bare
//              single-row INSERT, UPDATE or DELETE through libpq (PQexecParams, autocommit)
//   Requery    with no other writer, against one bare round trip: the single-row read of the
//              table's version through libpq
//
//   qalvenor-bench-postgres --address CONNINFO --count N [--runs R] [--writes W] [--label L]
//
// The table is made in a schema of its own (kept between runs, made again when its size differs).
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "store/connection.h"
#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "store/postgres/transaction.h"
#include "store/recordset.h"
#include "store/sqlite/database.h"
#include "store/sqlite/link_file.h"
#include "store/sqlite/transaction.h"

extern char** environ;

namespace qalvenor::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string address;
  long count = 100000;
  int runs = 5;
  int writes = 200;
  std::string label;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

template <typename Fn>
double TimeMs(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return Ms(Clock::now() - start);
}

// An entry of typical length: a two- or three-part Arabic name, a phone number, an address.
Entry Generated(long i) {
  static const char* kGiven[] = {"محمد", "فاطمة", "أحمد", "مريم", "علي", "خديجة", "حسن", "زينب"};
  static const char* kFamily[] = {"الحلبي", "العمري", "الخطيب", "النجار", "الشامي", "البغدادي"};
  static const char* kCity[] = {"الرياض", "دمشق", "القاهرة", "عمان", "بغداد", "تونس"};
  const auto n = static_cast<std::size_t>(i);
  return {std::string(kGiven[n % 8]) + " " + kGiven[(n / 8) % 8] + " " + kFamily[(n / 64) % 6] +
              " " + std::to_string(i),
          "+966 5" + std::to_string(10000000 + (n * 7919) % 90000000),
          "شارع " + std::to_string(n % 300) + "، " + kCity[(n / 3) % 6]};
}

class PgConn {
 public:
  explicit PgConn(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~PgConn() { PQfinish(conn_); }
  // Runs one statement; the first value of its first row, if it gives one.
  std::string Exec(const std::string& sql, const std::vector<const char*>& params = {}) {
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                    params.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    const std::string error = PQresultErrorMessage(result);
    const std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(error);
    return value;
  }

 private:
  PGconn* conn_;
};

store::LinkRecord PrepareTable(postgres::Session& session, const std::string& schema, long count) {
  const postgres::Rows exists =
      session.Run({"SELECT count(*)::text FROM pg_namespace WHERE nspname = $1", {schema}});
  if (exists.At(0, 0) == Value("1")) {
    const postgres::Rows rows =
        session.Run("SELECT count(*)::text FROM " + postgres::QualifiedName(schema, "PHON"));
    if (rows.At(0, 0) == Value(std::to_string(count))) {
      store::LinkRecord link{session.address().Text(), schema, "PHON", "ID", "PHON_changes"};
      return link;
    }
    session.Run("DROP SCHEMA " + postgres::QuoteName(schema) + " CASCADE");
  }
  std::cerr << "making " << count << " entries in schema " << schema << "\n";
  session.Run("CREATE SCHEMA " + postgres::QuoteName(schema));
  postgres::Transaction transaction(session);
  transaction.Begin();
  const store::LinkRecord link = postgres::PrepareServerTable(session, schema, "PHON");
  postgres::EntryUploader uploader(session, link);
  for (long i = 0; i < count; ++i) uploader.Add(Generated(i).View());
  uploader.Flush();
  transaction.Commit();
  session.Run("VACUUM ANALYZE " + postgres::QualifiedName(schema, "PHON"));
  return link;
}

void WriteLinkFile(const fs::path& file, const store::LinkRecord& link) {
  fs::remove(file);
  std::fclose(std::fopen(file.c_str(), "wb"));
  sqlite::Database database(file.string());
  sqlite::WriteTransaction transaction(database);
  sqlite::WriteLink(database, link);
  transaction.Commit();
}

double RunPsql(const std::string& address, const std::string& table) {
  std::vector<std::string> args = {"psql",
                                   "-X",
                                   "-At",
                                   "-d",
                                   address,
                                   "-c",
                                   "SELECT \"Name\", \"phon\", \"ADDERSS\" FROM " + table};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start psql");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Ms(Clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("psql failed");
  return ms;
}

struct Book {
  explicit Book(const fs::path& file) {
    connection.SetProvider(store::kEngineProvider);
    connection.Open(file.string());
    cursor.Open("PHON", connection);
  }
  store::Connection connection;
  store::Recordset cursor;
};

struct Figure {
  std::string key, title;
  std::vector<double> ours, anchor;
  double goal;  // the most ours / anchor may be
};

void Print(const std::string& label, const std::vector<Figure>& figures) {
  std::printf("\n%-34s %12s %12s %8s %s\n", ("at " + label + " entries").c_str(), "ours ms",
              "anchor ms", "ratio", "goal");
  for (const Figure& f : figures) {
    const double ours = Median(f.ours), anchor = Median(f.anchor);
    const double ratio = ours / anchor;
    std::printf("%-34s %12.3f %12.3f %7.2fx <= %.1fx %s\n", f.title.c_str(), ours, anchor, ratio,
                f.goal, ratio <= f.goal ? "met" : "NOT MET");
    std::printf("FIGURE postgres %s %s: ours %.3f ms, anchor %.3f ms, ratio %.2f\n", label.c_str(),
                f.key.c_str(), ours, anchor, ratio);
  }
}

int Run(const Options& options) {
  const auto address = postgres::ServerAddress::Parse(options.address);
  postgres::Session session(address);
  const std::string schema = "bench_" + std::to_string(options.count);
  const store::LinkRecord link = PrepareTable(session, schema, options.count);
  const std::string table = postgres::QualifiedName(schema, "PHON");
  const fs::path dir =
      fs::temp_directory_path() / ("qalvenor-bench-pg-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "db1.mdb";
  WriteLinkFile(file, link);

  std::vector<Figure> figures;
  Figure startup{"startup", "start-up (first entry ready)", {}, {}, 1.2};
  for (int run = 0; run < options.runs; ++run) {
    const auto ours = [&] {
      Book book(file);
      (void)book.cursor.GetFields().Item("Name").GetValue();
    };
    const auto anchor = [&] { return RunPsql(options.address, table); };
    if (run % 2 == 0) {
      startup.ours.push_back(TimeMs(ours));
      startup.anchor.push_back(anchor());
    } else {
      startup.anchor.push_back(anchor());
      startup.ours.push_back(TimeMs(ours));
    }
  }
  figures.push_back(startup);

  Book book(file);
  PgConn bare(address.ConnectString());
  const std::vector<std::string_view> fields = {"Name", "phon", "ADDERSS"};
  const Entry written = Generated(options.count + 1);
  const std::vector<Value> values = {written.name, written.phone, written.address};
  Figure add{"add", "Add + Requery", {}, {}, 2.0};
  Figure edit{"edit", "Edit (3 fields) + Requery", {}, {}, 2.0};
  Figure remove{"delete", "Delete + Requery", {}, {}, 2.0};
  Figure requery{"requery", "Requery, no other writer", {}, {}, 1.5};
  const std::string insertSql =
      "INSERT INTO " + table +
      " (\"Name\", \"phon\", \"ADDERSS\") VALUES ($1, $2, $3) RETURNING \"ID\"";
  const std::string updateSql =
      "UPDATE " + table + " SET \"Name\" = $1, \"phon\" = $2, \"ADDERSS\" = $3 WHERE \"ID\" = $4";
  const std::string deleteSql = "DELETE FROM " + table + " WHERE \"ID\" = $1";
  // One round trip: the single-row read that a Requery with no other writer needs.
  const std::string versionSql = "SELECT writes FROM " +
                                 postgres::QualifiedName(schema, "PHON_changes") +
                                 " WHERE writer = ''";
  const std::vector<const char*> params = {written.name->c_str(), written.phone->c_str(),
                                           written.address->c_str()};
  // The bare statements write too, which the cursor's next Requery must read; they run in blocks,
  // each followed by an untimed Requery, so that every timed Requery follows the cursor's own
  // write only.
  constexpr int kBlock = 10;
  for (int done = 0; done < options.writes; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      add.ours.push_back(TimeMs([&] {
        book.cursor.AddNew(fields, values);
        book.cursor.Requery();
      }));
      edit.ours.push_back(TimeMs([&] {
        book.cursor.Update(fields, values);
        book.cursor.Requery();
      }));
      remove.ours.push_back(TimeMs([&] {
        book.cursor.Delete();
        book.cursor.Requery();
      }));
      requery.ours.push_back(TimeMs([&] { book.cursor.Requery(); }));
    }
    // As the cursor does: the entry added is edited and deleted.
    for (int i = 0; i < kBlock; ++i) {
      std::string id;
      add.anchor.push_back(TimeMs([&] { id = bare.Exec(insertSql, params); }));
      std::vector<const char*> update = params;
      update.push_back(id.c_str());
      edit.anchor.push_back(TimeMs([&] { bare.Exec(updateSql, update); }));
      remove.anchor.push_back(TimeMs([&] { bare.Exec(deleteSql, {id.c_str()}); }));
      requery.anchor.push_back(TimeMs([&] { bare.Exec(versionSql); }));
    }
    book.cursor.Requery();
  }
  figures.push_back(add);
  figures.push_back(edit);
  figures.push_back(remove);
  figures.push_back(requery);
  Print(options.label.empty() ? std::to_string(options.count) : options.label, figures);
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace qalvenor::bench

int main(int argc, char** argv) {
  qalvenor::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--address")
      options.address = value;
    else if (name == "--count")
      options.count = std::stol(value);
    else if (name == "--runs")
      options.runs = std::stoi(value);
    else if (name == "--writes")
      options.writes = std::stoi(value);
    else if (name == "--label")
      options.label = value;
    else {
      std::cerr << "qalvenor-bench-postgres: unknown option " << name << "\n";
      return 2;
    }
  }
  if (options.address.empty()) {
    std::cerr << "usage: qalvenor-bench-postgres --address CONNINFO --count N [--runs R] "
                 "[--writes W] [--label L]\n";
    return 2;
  }
  try {
    return qalvenor::bench::Run(options);
  } catch (const std::exception& error) {
    std::cerr << "qalvenor-bench-postgres: " << error.what() << "\n";
    return 1;
  }
}
