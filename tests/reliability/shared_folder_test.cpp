// Phone books on a folder that several computers reach: one folder on an SSH server of the
// test's own, mounted several times through sshfs (tests/reliability/with-sshfs starts both), each
// mount used by processes with a host name of their own, so that each mount stands for a
// computer. The store finds by itself that the mounts are shared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "store/error.h"
#include "tests/reliability/ledger.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using qalvenor::testing::Entry;

constexpr int kStaleMs = 3000;  // how long a stopped computer's hold keeps the others out here
constexpr int kSeedEntries = 20;

struct SharedFolder {
  fs::path served;               // the folder as the server keeps it
  std::vector<fs::path> mounts;  // one per computer
  std::vector<pid_t> sshfs;      // each mount's sshfs process
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  return parts;
}

std::optional<SharedFolder> FindSharedFolder() {
  const char* served = std::getenv("QALVENOR_SHARED_FOLDER");
  const char* mounts = std::getenv("QALVENOR_SHARED_MOUNTS");
  const char* pids = std::getenv("QALVENOR_SSHFS_PIDS");
  if (!served || !mounts || !pids) return std::nullopt;
  SharedFolder folder{served, {}, {}};
  for (const std::string& m : Split(mounts)) folder.mounts.emplace_back(m);
  for (const std::string& p : Split(pids)) folder.sshfs.push_back(std::stoi(p));
  return folder;
}

#define REQUIRE_SHARED_FOLDER(folder, computers)                                                  \
  const std::optional<SharedFolder> folder = FindSharedFolder();                                  \
  if (!folder || folder->mounts.size() < (computers)) {                                           \
    if (std::getenv("CI")) FAIL() << "no sshfs mounts: run through tests/reliability/with-sshfs"; \
    GTEST_SKIP() << "no sshfs mounts: run through tests/reliability/with-sshfs";                  \
  }

std::string Computer(std::size_t index) {
  return "pc-" + std::to_string(index + 1);
}

// Starts PROGRAM ARGS as a process of the computer `host`, its output and errors to `output`.
pid_t SpawnOnComputer(const std::string& host, const std::vector<std::string>& command,
                      const fs::path& output) {
  std::vector<std::string> args = {WorkerProgram(), "as-computer", host};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CsvField(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

void WriteCsv(const fs::path& file, const std::vector<Entry>& entries) {
  std::ofstream out(file, std::ios::binary);
  out << "Name,phon,ADDERSS\r\n";
  for (const Entry& e : entries) {
    out << CsvField(e.name.value_or("")) << ',' << CsvField(e.phone.value_or("")) << ','
        << CsvField(e.address.value_or("")) << "\r\n";
  }
}

std::vector<Entry> SeedEntries() {
  std::vector<Entry> entries;
  for (int i = 0; i < kSeedEntries; ++i) entries.push_back(TokenEntry("s." + std::to_string(i)));
  return entries;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One computer's loop of `qalvenor-db import` runs, each of a one-entry CSV file, until `stop`.
struct ImportLoop {
  std::vector<std::string> acknowledged;
  std::vector<std::string> refusals;    // the message of each import that failed
  std::vector<std::string> unreported;  // failed without a message

  void Run(const std::string& host, const fs::path& db, const fs::path& scratch,
           const std::atomic<bool>& stop) {
    for (int n = 0; !stop; ++n) {
      const std::string token = "i" + host.substr(3) + "." + std::to_string(n);
      const fs::path csv = scratch / (token + ".csv");
      const fs::path output = scratch / (token + ".out");
      WriteCsv(csv, {TokenEntry(token)});
      const int status = WaitStatus(
          SpawnOnComputer(host, {QALVENOR_DB, "import", "--keep-spaces", csv, db}, output));
      const std::string said = ReadText(output);
      if (status == 0) {
        acknowledged.push_back(token);
      } else if (said.find("failed") != std::string::npos) {
        refusals.push_back(said.substr(0, 300));
      } else {
        unreported.push_back("status " + std::to_string(status) + ": " + said);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST(SharedFolderTest, ComputersAndCopiesKeepEveryAcknowledgedWriteAndNothingElse) {
  constexpr std::size_t kComputers = 3;
  constexpr int kCopies = 2;
  const int seconds = static_cast<int>(EnvNumber("QALVENOR_SHARED_SECONDS", 20));
  REQUIRE_SHARED_FOLDER(folder, kComputers);
  const fs::path served = folder->served / "many.mdb";
  qalvenor::testing::CreatePhoneBook(served, SeedEntries());
  qalvenor::testing::TempDir scratch;

  std::vector<pid_t> writers;
  std::vector<fs::path> logs;
  std::vector<std::size_t> computerOfLog;
  std::random_device seeds;
  for (std::size_t c = 0; c < kComputers; ++c) {
    const fs::path db = folder->mounts[c] / "many.mdb";
    for (int copy = 0; copy < kCopies; ++copy) {
      const std::string id = "w" + std::to_string(c + 1) + "x" + std::to_string(copy);
      logs.push_back(scratch / (id + ".log"));
      computerOfLog.push_back(c);
      writers.push_back(
          SpawnOnComputer(Computer(c),
                          {WorkerProgram(), "writer", db, id, std::to_string(seconds),
                           std::to_string(seeds()), logs.back(), std::to_string(kStaleMs)},
                          scratch / (id + ".out")));
    }
  }
  std::atomic<bool> stop{false};
  std::vector<ImportLoop> imports(kComputers);
  std::vector<std::thread> importers;
  for (std::size_t c = 0; c < kComputers; ++c) {
    importers.emplace_back([&, c] {
      imports[c].Run(Computer(c), folder->mounts[c] / "many.mdb", scratch.path(), stop);
    });
  }
  const bool clean = WaitForWriters(writers, Clock::now() + std::chrono::seconds(seconds + 120));
  stop = true;
  for (std::thread& t : importers) t.join();
  if (!clean) {
    std::string said;
    for (const fs::path& log : logs) said += ReadText(fs::path(log).replace_extension(".out"));
    FAIL() << "a writer failed or did not finish in time: " << said;
  }

  Ledger ledger;
  for (int i = 0; i < kSeedEntries; ++i) ledger.produced.insert("s." + std::to_string(i));
  std::vector<std::map<char, long>> perComputer(kComputers);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    Ledger own;
    own.Read(logs[i]);
    for (const auto& [code, n] : own.outcomes) perComputer[computerOfLog[i]][code] += n;
    ledger.Read(logs[i]);
  }
  // How often one computer's writers logged `code`, and the store writes it got acknowledged.
  auto outcome = [&](std::size_t c, char code) { return perComputer[c][code]; };
  auto storeWrites = [&](std::size_t c) {
    return outcome(c, 'A') + outcome(c, 'U') + outcome(c, 'D');
  };
  std::vector<std::string> unreported;
  for (const ImportLoop& loop : imports) {
    ledger.produced.insert(loop.acknowledged.begin(), loop.acknowledged.end());
    unreported.insert(unreported.end(), loop.unreported.begin(), loop.unreported.end());
  }

  const std::string integrity = IntegrityCheck(served);
  const StoredTokens stored = ReadTokensThroughStore(served);
  const Reconciled table = ledger.Against(stored.tokens);
  const auto& [actual, implied, missing, unexpected] = table;

  std::cout << "FIGURE shared-folder: " << kComputers << " computers (sshfs mounts) x " << kCopies
            << " copies through the store + 1 qalvenor-db import loop each, " << seconds
            << " s, hold taken over after " << kStaleMs << " ms:";
  for (std::size_t c = 0; c < kComputers; ++c) {
    auto n = [&](char code) { return outcome(c, code); };
    std::cout << " " << Computer(c) << " " << storeWrites(c) << " store writes (" << n('A')
              << " adds, " << n('U') << " edits, " << n('D') << " deletes) + "
              << imports[c].acknowledged.size() << " imports acknowledged, " << n('C') + n('G')
              << " conflicts, " << n('B') << " busy, " << n('H') << " hold lost, "
              << imports[c].refusals.size() << " imports refused;";
  }
  std::cout << " integrity " << integrity << "; " << actual.size() << " entries found, "
            << implied.size() << " implied, " << missing.size() << " missing, " << unexpected.size()
            << " unexpected, " << stored.torn << " torn, " << ledger.failures.size()
            << " other failures, " << unreported.size() << " failures not reported" << std::endl;
  std::cout << table.Histories(logs);
  if (!ledger.busy.empty()) std::cout << "a busy refusal: " << ledger.busy[0] << std::endl;
  for (const ImportLoop& loop : imports) {
    if (!loop.refusals.empty()) std::cout << "an import refused: " << loop.refusals[0] << std::endl;
  }

  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(stored.torn, 0u);
  EXPECT_TRUE(missing.empty()) << "first missing: " << (missing.empty() ? "" : missing[0]);
  EXPECT_TRUE(unexpected.empty()) << "first unexpected: "
                                  << (unexpected.empty() ? "" : unexpected[0]);
  EXPECT_EQ(ledger.TwiceConsumed(), 0) << "an entry version was edited or deleted twice";
  EXPECT_EQ(ledger.ConsumedUnproduced(), 0) << "a write reported as failed reached the file";
  EXPECT_TRUE(ledger.failures.empty())
      << "first failure: " << (ledger.failures.empty() ? "" : ledger.failures[0]);
  EXPECT_TRUE(unreported.empty()) << unreported[0];
  for (std::size_t c = 0; c < kComputers; ++c) {
    EXPECT_GT(storeWrites(c), 0) << Computer(c) << " got no store write through";
    EXPECT_FALSE(imports[c].acknowledged.empty()) << Computer(c) << " got no import through";
  }
  EXPECT_GT(ledger.outcomes['C'] + ledger.outcomes['G'], 0)
      << "the computers never met on an entry: the test proves little";
}

enum class Fault { Kill, CutOff, Pause };

// How long qalvenor-db's own hold lasts after its last renewal: half its stale time (30 s, as
// the command does not change it).
constexpr auto kCommandLease = std::chrono::milliseconds(15000);

// Waits for the process until `limit`, then kills it; its exit status or 128 + signal.
int WaitAtMost(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True once the lock file names `host` and the journal beside `db` shows that its write has
// begun; false when the process ended first.
bool WaitUntilWriting(const fs::path& db, const std::string& host, pid_t pid) {
  const fs::path lock = db.string() + ".lock", journal = db.string() + "-journal";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (ReadText(lock).find("host=" + host + "\n") != std::string::npos && fs::exists(journal)) {
      return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A long `qalvenor-db import` holds the phone book, its write begun, when its computer fails: it is
// killed, its network is cut (its mount's sshfs killed), or it is paused past its hold and resumed
// after another computer took over. Another computer takes over within the stale time and writes;
// the import stores nothing, and the paused one, resumed, reports its refusal.
TEST(SharedFolderTest, HolderKilledCutOffOrPausedIsTakenOverAndNothingIsLost) {
  REQUIRE_SHARED_FOLDER(folder, 3);
  qalvenor::testing::TempDir scratch;
  const fs::path csv = scratch / "big.csv";
  std::vector<Entry> big;
  for (int i = 0; i < 200000; ++i) {
    big.push_back({"big." + std::to_string(i), std::to_string(i), "address " + std::to_string(i)});
  }
  WriteCsv(csv, big);

  struct Case {
    const char* what;
    Fault fault;
    std::size_t holder;  // the holder's mount; the taker uses the next one
  };
  // The lost network last: its mount stays dead.
  const Case cases[] = {{"killed (SIGKILL)", Fault::Kill, 0},
                        {"paused (SIGSTOP) past its hold, then resumed", Fault::Pause, 1},
                        {"cut off (its sshfs killed)", Fault::CutOff, 2}};
  std::string figures;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "fault" + std::to_string(c.holder) + ".mdb";
    qalvenor::testing::CreatePhoneBook(folder->served / name, SeedEntries());
    const std::string host = Computer(c.holder);
    const fs::path output = scratch / (name + ".out");
    const pid_t import = SpawnOnComputer(
        host, {QALVENOR_DB, "import", "--keep-spaces", csv, folder->mounts[c.holder] / name},
        output);
    ASSERT_TRUE(WaitUntilWriting(folder->served / name, host, import))
        << "the import ended before it was seen writing the phone book: " << ReadText(output);

    switch (c.fault) {
      case Fault::Kill:
        kill(import, SIGKILL);
        break;
      case Fault::CutOff:
        kill(folder->sshfs[c.holder], SIGKILL);
        break;
      case Fault::Pause:
        kill(import, SIGSTOP);
        break;
    }
    const auto faulted = Clock::now();
    const std::size_t taker = (c.holder + 1) % folder->mounts.size();
    const std::string token = "taker." + std::to_string(c.holder);
    {
      StoreBook book(folder->mounts[taker] / name, kStaleMs);
      book.cursor.AddNew(kFieldList, StoreValues(TokenEntry(token)));
    }
    const auto tookOver =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - faulted);

    int status = 0;
    if (c.fault == Fault::Pause) {
      std::this_thread::sleep_until(faulted + kCommandLease + std::chrono::seconds(1));
      kill(import, SIGCONT);
      status = WaitAtMost(import, std::chrono::seconds(120));
      const std::string said = ReadText(output);
      EXPECT_NE(status, 0) << "the resumed import reported success: " << said;
      EXPECT_NE(said.find("hold"), std::string::npos) << "refused without saying why: " << said;
      figures += std::string(" paused holder's import refused: \"") +
                 said.substr(said.find("qalvenor-db"), 160) + "\";";
    } else {
      status = WaitAtMost(import, std::chrono::seconds(120));
      EXPECT_NE(status, 0) << ReadText(output);
    }

    const StoredTokens stored = ReadTokensThroughStore(folder->served / name);
    std::vector<std::string> expected;
    for (int i = 0; i < kSeedEntries; ++i) expected.push_back("s." + std::to_string(i));
    expected.push_back(token);
    std::vector<std::string> found = stored.tokens;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "entries found besides the seeds and the taker's: " << stored.torn
                               << " not whole";
    EXPECT_EQ(IntegrityCheck(folder->served / name), "ok");
    EXPECT_FALSE(fs::exists(folder->served / (name + "-journal")));
    EXPECT_FALSE(fs::exists(folder->served / (name + ".lock")));
    EXPECT_LT(tookOver.count(), kStaleMs + 5000) << "not taken over within the stale time";
    figures += std::string(" holder ") + c.what + ": taken over and written in " +
               std::to_string(tookOver.count()) + " ms, import exit status " +
               std::to_string(status) + ", " + std::to_string(stored.tokens.size()) +
               " entries (the seeds and the taker's);";
  }
  std::cout << "FIGURE shared-folder faults (stale after " << kStaleMs << " ms):" << figures
            << std::endl;
}

}  // namespace
}  // namespace qalvenor::reliability
