// A process that drives the store's write path for the process-level reliability tests.
//
//   reliability-worker crash DB SEED PREFIX
//       adds, edits, deletes and re-reads entries until it is killed, announcing each write on
//       standard output before it starts ("I ...") and acknowledging it once the store returned
//       ("A token", "U old new", "D token").
//   reliability-worker writer DB ID SECONDS SEED LOG
//       one of several concurrent writers: random adds, edits and deletes for SECONDS, each
//       outcome appended to LOG ("A token", "U old new", "D token" when acknowledged; "C", "G",
//       "B", "H" or "E" with the operation when it was refused as changed, gone, busy, held by
//       another computer or failed, and "R" when a re-read failed). STALE_MS, where given, is
//       how long a stopped computer's hold keeps it out of a shared folder.
//   reliability-worker hold DB
//       opens DB through the store and holds it as a write does on a shared folder (its lock file
//       beside it), says "held" on standard output once it has the hold and keeps it until its
//       standard input ends or gives a line; then lets go and says "let go". A hold refused is
//       reported on standard error with status 3.
//   reliability-worker as-computer NAME PROGRAM [ARGS...]
//       runs PROGRAM with the host name NAME of its own (a UTS namespace), standing for another
//       computer.

#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/connection.h"
#include "store/engine_database.h"
#include "store/error.h"
#include "store/recordset.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"

namespace {

namespace store = qalvenor::store;
using qalvenor::reliability::kFieldList;
using qalvenor::reliability::StoreBook;
using qalvenor::reliability::StoreValues;
using qalvenor::reliability::TokenEntry;
using qalvenor::reliability::TokenOf;

// Moves to a random entry of the snapshot and returns its token; nullopt for an empty table.
std::optional<std::string> MoveToRandomEntry(store::Recordset& cursor, std::mt19937_64& random) {
  const std::size_t count = cursor.RecordCount();
  if (count == 0) return std::nullopt;
  cursor.MoveFirst();
  for (std::size_t steps = random() % count; steps > 0 && !cursor.Eof(); --steps) {
    cursor.MoveNext();
  }
  if (cursor.Eof()) cursor.MoveLast();
  const store::Fields fields = cursor.GetFields();
  const std::optional<std::string> token =
      TokenOf({fields.Item(0).GetValue(), fields.Item(1).GetValue(), fields.Item(2).GetValue()});
  if (!token) throw std::runtime_error("the store holds an entry that no writer wrote whole");
  return token;
}

void Announce(const std::string& line) {
  const std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) std::exit(4);
    done += static_cast<std::size_t>(n);
  }
}

enum class Op { Add, Edit, Delete };

// Keeps the table between a few and `most` entries.
Op ChooseOp(std::size_t count, std::mt19937_64& random, std::size_t most = 200) {
  const auto roll = random() % 100;
  if (count < 10) return roll < 80 ? Op::Add : Op::Edit;
  if (count > most) return roll < 60 ? Op::Delete : Op::Edit;
  return roll < 40 ? Op::Add : (roll < 75 ? Op::Edit : Op::Delete);
}

int RunCrashWriter(const std::string& path, std::uint64_t seed, const std::string& prefix) {
  std::mt19937_64 random(seed);
  StoreBook book(path);
  for (std::uint64_t n = 0;; ++n) {
    const std::string token = prefix + "." + std::to_string(n);
    switch (ChooseOp(book.cursor.RecordCount(), random)) {
      case Op::Add: {
        const qalvenor::Entry texts = TokenEntry(token);
        Announce("I A " + token);
        book.cursor.AddNew(kFieldList, StoreValues(texts));
        Announce("A " + token);
        break;
      }
      case Op::Edit: {
        const std::optional<std::string> old = MoveToRandomEntry(book.cursor, random);
        if (!old) break;
        const qalvenor::Entry texts = TokenEntry(token);
        Announce("I U " + *old + " " + token);
        book.cursor.Update(kFieldList, StoreValues(texts));
        Announce("U " + *old + " " + token);
        break;
      }
      case Op::Delete: {
        const std::optional<std::string> old = MoveToRandomEntry(book.cursor, random);
        if (!old) break;
        Announce("I D " + *old);
        book.cursor.Delete();
        Announce("D " + *old);
        break;
      }
    }
    if (random() % 4 == 0) book.cursor.Requery(store::adOptionUnspecified);
  }
}

char RefusalCode(store::ErrorKind kind) {
  switch (kind) {
    case store::ErrorKind::Conflict:
      return 'C';
    case store::ErrorKind::Gone:
      return 'G';
    case store::ErrorKind::Busy:
      return 'B';
    case store::ErrorKind::HeldElsewhere:
      return 'H';
    default:
      return 'E';
  }
}

// A writer asked to end (SIGTERM) ends after the write under way, its log whole.
volatile std::sig_atomic_t g_asked_to_end = 0;

void EndWhenAsked() {
  std::signal(SIGTERM, [](int) { g_asked_to_end = 1; });
}

int RunConcurrentWriter(const std::string& path, const std::string& id, int seconds,
                        std::uint64_t seed, const std::string& logPath, int staleHoldMs) {
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  if (!log) throw std::runtime_error("cannot write the log " + logPath);
  std::mt19937_64 random(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::optional<StoreBook> opened;
  while (!opened) {
    try {
      opened.emplace(path, staleHoldMs);
    } catch (const store::StoreError& e) {
      // On a shared folder another computer may hold the file past the busy timeout; the
      // refusal is logged and the open tried again, as a user would, until the time is up.
      if (e.kind() != store::ErrorKind::Busy) throw;
      std::fprintf(log, "B open : %s\n", e.what());
      std::fflush(log);
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fclose(log);
        return 0;
      }
    }
  }
  StoreBook& book = *opened;
  for (std::uint64_t n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
    const std::string token = id + "." + std::to_string(n);
    std::string done, tried;
    // A small table, so that the writers often meet on the same entry.
    const Op op = ChooseOp(book.cursor.RecordCount(), random, 40);
    try {
      if (op == Op::Add) {
        tried = "add " + token;
        book.cursor.AddNew(kFieldList, StoreValues(TokenEntry(token)));
        done = "A " + token;
      } else if (const std::optional<std::string> old = MoveToRandomEntry(book.cursor, random)) {
        if (op == Op::Edit) {
          tried = "edit " + *old + " " + token;
          book.cursor.Update(kFieldList, StoreValues(TokenEntry(token)));
          done = "U " + *old + " " + token;
        } else {
          tried = "delete " + *old;
          book.cursor.Delete();
          done = "D " + *old;
        }
      }
    } catch (const store::StoreError& e) {
      done = std::string(1, RefusalCode(e.kind())) + " " + tried + " : " + e.what();
    }
    if (!done.empty()) std::fprintf(log, "%s\n", done.c_str());
    std::fflush(log);
    // A pause between writes, as between a user's clicks: a writer that writes back to back
    // keeps the lock nearly all the time and starves the others, who then never meet.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    // Another writer's change shows only after a re-read, as it does in the window.
    const bool refused = !done.empty() && (done[0] == 'C' || done[0] == 'G');
    if (refused || random() % 6 == 0) {
      try {
        book.cursor.Requery(store::adOptionUnspecified);
      } catch (const store::StoreError& e) {
        std::fprintf(log, "R requery %s\n", e.what());
      }
    }
    if (g_asked_to_end != 0) break;
  }
  std::fclose(log);
  return 0;
}

int RunHolder(const std::string& path) {
  store::Connection connection;
  connection.SetProvider(store::kEngineProvider);
  connection.Open(path, "", "", store::adConnectUnspecified);
  {
    qalvenor::sqlite::Hold hold(store::DatabaseOf(connection));
    Announce("held");
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
  }
  Announce("let go");
  return 0;
}

int RunAsComputer(const std::string& name, const std::vector<std::string>& command) {
  if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.data(), name.size()) != 0) {
    std::perror("reliability-worker: a host name of its own");
    return 5;
  }
  std::vector<std::string> copies = command;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::perror("reliability-worker: exec");
  return 127;
}

int Usage() {
  std::fprintf(stderr,
               "usage: reliability-worker crash DB SEED PREFIX\n"
               "       reliability-worker writer DB ID SECONDS SEED LOG [STALE_MS]\n"
               "       reliability-worker hold DB\n"
               "       reliability-worker as-computer NAME PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "crash") {
      return RunCrashWriter(args[1], std::stoull(args[2]), args[3]);
    }
    if ((args.size() == 6 || args.size() == 7) && args[0] == "writer") {
      EndWhenAsked();
      return RunConcurrentWriter(args[1], args[2], std::stoi(args[3]), std::stoull(args[4]),
                                 args[5], args.size() == 7 ? std::stoi(args[6]) : 0);
    }
    if (args.size() == 2 && args[0] == "hold") return RunHolder(args[1]);
    if (args.size() >= 3 && args[0] == "as-computer") {
      return RunAsComputer(args[1], {args.begin() + 2, args.end()});
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reliability-worker: %s\n", e.what());
    return 3;
  }
}
