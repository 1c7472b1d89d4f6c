// Phone books on a folder that several computers reach: one folder on a server of the test's own,
// mounted several times (tests/reliability/with-sshfs: an SSH server and sshfs mounts, with or
// without client caches; tests/reliability/with-smb: Samba and smbnetfs mounts), each mount used
// by processes with a host name of their own, so that each mount stands for a computer. Processes
// of the computer "server" use the served folder itself, on its local disk. The store finds by
// itself that the mounts are shared. The kind of share is named in each figure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Every test here runs with the shipped defaults: a stopped computer keeps the others out for
// at most this long after its last renewal.
constexpr auto kDefaultStale = std::chrono::seconds(30);
constexpr int kSeedEntries = 20;

struct SharedFolder {
  fs::path served;               // the folder as the server keeps it
  std::vector<fs::path> mounts;  // one per computer
  std::vector<pid_t> clients;    // each mount's client process (sshfs, smbnetfs)
  std::string kind;              // "sshfs", "sshfs-caching", "smb"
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
  const char* pids = std::getenv("QALVENOR_CLIENT_PIDS");
  const char* kind = std::getenv("QALVENOR_SHARE_KIND");
  if (!served || !mounts || !pids) return std::nullopt;
  SharedFolder folder{served, {}, {}, kind ? kind : "sshfs"};
  for (const std::string& m : Split(mounts)) folder.mounts.emplace_back(m);
  for (const std::string& p : Split(pids)) folder.clients.push_back(std::stoi(p));
  return folder;
}

#define REQUIRE_SHARED_FOLDER(folder, computers)                                                  \
  const std::optional<SharedFolder> folder = FindSharedFolder();                                  \
  if (!folder || folder->mounts.size() < (computers)) {                                           \
    if (std::getenv("CI")) FAIL() << "no shared mounts: run through tests/reliability/with-*";    \
    GTEST_SKIP() << "no shared mounts: run through tests/reliability/with-sshfs or with-smb";    \
  }

std::string Computer(std::size_t index) {
  return "pc-" + std::to_string(index + 1);
}

// The computer that serves the folder, writing on its own disk.
const std::string kServer = "server";

// The names in `folder`, sorted.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names but `besides`, separated by commas; "nothing" when there are none.
std::string Joined(const std::vector<std::string>& names, const std::string& besides) {
  std::string joined;
  for (const std::string& name : names) {
    if (name != besides) joined += (joined.empty() ? "" : ", ") + name;
  }
  return joined.empty() ? "nothing" : joined;
}

// Cuts a computer off the share: its client process and whatever it started are killed.
void CutOff(pid_t client) {
  if (kill(-client, SIGKILL) != 0) kill(client, SIGKILL);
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
    // A process group of its own: a process stopped (SIGSTOP) in the test's group, should that
    // group become orphaned, would get SIGHUP.
    setpgid(0, 0);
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
  std::atomic<int> acknowledgedSoFar{0};  // for the test to watch while the loop runs
  std::vector<std::string> acknowledged;
  std::vector<std::string> refused;     // the tokens of the imports that failed
  std::vector<std::string> refusals;    // the message of each import that failed
  std::vector<std::string> unreported;  // failed without a message

  void Run(const std::string& host, const std::string& id, const fs::path& db,
           const fs::path& scratch, const std::atomic<bool>& stop) {
    for (int n = 0; !stop; ++n) {
      const std::string token = id + "." + std::to_string(n);
      const fs::path csv = scratch / (token + ".csv");
      const fs::path output = scratch / (token + ".out");
      WriteCsv(csv, {TokenEntry(token)});
      const int status = WaitStatus(
          SpawnOnComputer(host, {QALVENOR_DB, "import", "--keep-spaces", csv, db}, output));
      const std::string said = ReadText(output);
      if (status == 0) {
        acknowledged.push_back(token);
        ++acknowledgedSoFar;
      } else if (said.find("failed") != std::string::npos) {
        refused.push_back(token);
        refusals.push_back(said.substr(0, 300));
      } else {
        refused.push_back(token);
        unreported.push_back("status " + std::to_string(status) + ": " + said);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// Where a writer works: the computer it runs on and the phone book as that computer reaches it.
struct Place {
  std::string host;
  fs::path db;
};

// What the computers must have done before they may stop: every place's store writes and imports
// got through, and the computers met often on the same entry.
constexpr long kEnoughStoreWritesEach = 30;
constexpr int kEnoughImportsEach = 3;
constexpr long kEnoughConflicts = 40;

// Store writers and import loops on several computers and on the served folder itself, all at
// once, with the shipped defaults: every acknowledged write is in the file, nothing refused is,
// the file is sound and nothing is left beside it. They run until they have done enough, for at
// most 60 s; QALVENOR_SHARED_SECONDS sets a run of its own length instead (the long runs).
TEST(SharedFolderTest, ComputersAndTheServerKeepEveryAcknowledgedWriteAndNothingElse) {
  constexpr std::size_t kComputers = 3;
  constexpr int kCopies = 2;
  const bool timed = std::getenv("QALVENOR_SHARED_SECONDS") != nullptr;
  const int seconds = static_cast<int>(EnvNumber("QALVENOR_SHARED_SECONDS", 60));
  REQUIRE_SHARED_FOLDER(folder, kComputers);
  const fs::path served = folder->served / "many.mdb";
  qalvenor::testing::CreatePhoneBook(served, SeedEntries());
  qalvenor::testing::TempDir scratch;
  std::vector<Place> places;
  for (std::size_t c = 0; c < kComputers; ++c) {
    places.push_back({Computer(c), folder->mounts[c] / "many.mdb"});
  }
  // The computer that serves the folder, on its own disk (QALVENOR_SHARED_ON_SERVER=0 leaves it
  // out, to measure the clients alone).
  if (EnvNumber("QALVENOR_SHARED_ON_SERVER", 1) != 0) places.push_back({kServer, served});

  std::vector<pid_t> writers;
  std::vector<fs::path> logs;
  std::vector<std::size_t> placeOfLog;
  std::random_device seeds;
  for (std::size_t p = 0; p < places.size(); ++p) {
    for (int copy = 0; copy < kCopies; ++copy) {
      const std::string id = "w" + std::to_string(p + 1) + "x" + std::to_string(copy);
      logs.push_back(scratch / (id + ".log"));
      placeOfLog.push_back(p);
      writers.push_back(SpawnOnComputer(places[p].host,
                                        {WorkerProgram(), "writer", places[p].db, id,
                                         std::to_string(seconds), std::to_string(seeds()),
                                         logs.back()},
                                        scratch / (id + ".out")));
    }
  }
  std::atomic<bool> stop{false};
  std::vector<ImportLoop> imports(places.size());
  std::vector<std::thread> importers;
  for (std::size_t p = 0; p < places.size(); ++p) {
    importers.emplace_back([&, p] {
      imports[p].Run(places[p].host, "i" + std::to_string(p + 1), places[p].db, scratch.path(),
                     stop);
    });
  }
  auto enough = [&] {
    std::vector<long> writes(places.size(), 0);
    long conflicts = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      Ledger own;
      own.Read(logs[i]);
      writes[placeOfLog[i]] += own.outcomes['A'] + own.outcomes['U'] + own.outcomes['D'];
      conflicts += own.outcomes['C'] + own.outcomes['G'];
    }
    for (std::size_t p = 0; p < places.size(); ++p) {
      if (writes[p] < kEnoughStoreWritesEach || imports[p].acknowledgedSoFar < kEnoughImportsEach) {
        return false;
      }
    }
    return conflicts >= kEnoughConflicts;
  };
  const auto began = Clock::now();
  const bool clean = WaitForWriters(writers, began + std::chrono::seconds(seconds + 120),
                                    timed ? std::function<bool()>{} : enough);
  const double ran = std::chrono::duration<double>(Clock::now() - began).count();
  stop = true;
  for (std::thread& t : importers) t.join();
  std::string writersSaid;
  for (const fs::path& log : logs) writersSaid += ReadText(fs::path(log).replace_extension(".out"));
  EXPECT_TRUE(clean) << "a writer failed or did not finish in time: " << writersSaid;

  Ledger ledger;
  for (int i = 0; i < kSeedEntries; ++i) ledger.produced.insert("s." + std::to_string(i));
  std::vector<std::map<char, long>> perPlace(places.size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    Ledger own;
    own.Read(logs[i]);
    for (const auto& [code, n] : own.outcomes) perPlace[placeOfLog[i]][code] += n;
    ledger.Read(logs[i]);
  }
  // How often one place's writers logged `code`, and the store writes it got acknowledged.
  auto outcome = [&](std::size_t p, char code) { return perPlace[p][code]; };
  auto storeWrites = [&](std::size_t p) {
    return outcome(p, 'A') + outcome(p, 'U') + outcome(p, 'D');
  };
  std::vector<std::string> unreported;
  for (const ImportLoop& loop : imports) {
    ledger.produced.insert(loop.acknowledged.begin(), loop.acknowledged.end());
    unreported.insert(unreported.end(), loop.unreported.begin(), loop.unreported.end());
  }

  const std::string integrity = IntegrityCheck(served);
  StoredTokens stored;
  try {
    stored = ReadTokensThroughStore(served);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the phone book cannot be read: " << e.what();
  }
  const Reconciled table = ledger.Against(stored.tokens);
  const auto& [actual, implied, missing, unexpected] = table;
  // Failed imports: found in the file although refused, which the ledger cannot see.
  std::size_t refusedButStored = 0;
  for (const ImportLoop& loop : imports) {
    for (const std::string& token : loop.refused) refusedButStored += actual.count(token);
  }

  std::cout << "FIGURE shared-folder " << folder->kind << ": " << kComputers
            << " computers" << (places.size() > kComputers ? " + the server's own disk" : "")
            << ", each " << kCopies
            << " copies through the store + 1 qalvenor-db import loop, " << ran
            << " s, default stale time:";
  long acknowledged = 0, refused = 0;
  for (std::size_t p = 0; p < places.size(); ++p) {
    auto n = [&](char code) { return outcome(p, code); };
    acknowledged += storeWrites(p) + static_cast<long>(imports[p].acknowledged.size());
    refused += n('C') + n('G') + n('B') + n('H') + static_cast<long>(imports[p].refused.size());
    std::cout << " " << places[p].host << " " << storeWrites(p) << " store writes (" << n('A')
              << " adds, " << n('U') << " edits, " << n('D') << " deletes) + "
              << imports[p].acknowledged.size() << " imports acknowledged, " << n('C') + n('G')
              << " conflicts, " << n('B') << " busy, " << n('H') << " hold lost, "
              << imports[p].refused.size() << " imports refused;";
  }
  std::cout << " in all " << acknowledged << " writes acknowledged, " << refused
            << " refused; integrity " << integrity << "; " << actual.size() << " entries found, "
            << implied.size() << " implied, " << missing.size() << " lost, " << unexpected.size()
            << " unexpected, " << refusedButStored << " refused imports stored, " << stored.torn
            << " torn, " << ledger.failures.size() << " other failures, " << unreported.size()
            << " failures not reported, " << (clean ? 0 : 1)
            << " writers failed; left beside it: " << Joined(Listing(folder->served), "many.mdb")
            << std::endl;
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
  EXPECT_EQ(refusedButStored, 0u) << "an import reported as failed reached the file";
  EXPECT_EQ(ledger.TwiceConsumed(), 0) << "an entry version was edited or deleted twice";
  EXPECT_EQ(ledger.ConsumedUnproduced(), 0) << "a write reported as failed reached the file";
  EXPECT_TRUE(ledger.failures.empty())
      << "first failure: " << (ledger.failures.empty() ? "" : ledger.failures[0]);
  EXPECT_TRUE(unreported.empty()) << unreported[0];
  EXPECT_EQ(Listing(folder->served), std::vector<std::string>{"many.mdb"});
  for (std::size_t p = 0; p < places.size(); ++p) {
    EXPECT_GT(storeWrites(p), 0) << places[p].host << " got no store write through";
    EXPECT_FALSE(imports[p].acknowledged.empty()) << places[p].host << " got no import through";
  }
  EXPECT_GT(ledger.outcomes['C'] + ledger.outcomes['G'], 0)
      << "the computers never met on an entry: the test proves little";
}

enum class Fault { Kill, CutOff, Pause };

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

// True once the journal beside `db` shows that the process's write has begun (its hold taken);
// false when the process ended first.
bool WaitUntilWriting(const fs::path& db, pid_t pid) {
  const fs::path journal = db.string() + "-journal";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (fs::exists(journal)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// One computer failing while a long `qalvenor-db import` of its holds the phone book, its write
// begun, and another computer that then tries, with new `qalvenor-db import` runs, until it gets
// in.
struct FaultCase {
  FaultCase(const char* what_, Fault fault_, std::size_t holder_, std::size_t taker_,
            std::string name_)
      : what(what_), fault(fault_), holder(holder_), taker(taker_), name(std::move(name_)) {}
  const char* what;
  Fault fault;
  std::size_t holder, taker;  // their mounts
  std::string name;           // the phone book's file name
  pid_t import = -1;
  fs::path output;
  Clock::time_point faulted;
  std::optional<std::chrono::milliseconds> tookOver;  // from the fault to the taker's success
  int attempts = 0;
  std::string lastRefusal;
  int status = 0;        // the holder's exit status
  bool writing = false;  // its write was seen begun, and it failed then
  std::string token() const { return "taker." + std::to_string(holder); }
};

// New processes of `c.taker` import one entry until one succeeds or `limit` has passed.
void TakeOver(FaultCase& c, const SharedFolder& folder, const fs::path& scratch,
              std::chrono::seconds limit) {
  const fs::path csv = scratch / (c.token() + ".csv");
  WriteCsv(csv, {TokenEntry(c.token())});
  const fs::path db = folder.mounts[c.taker] / c.name;
  while (Clock::now() < c.faulted + limit) {
    const fs::path output = scratch / (c.token() + "." + std::to_string(++c.attempts) + ".out");
    const pid_t taker = SpawnOnComputer(
        Computer(c.taker), {QALVENOR_DB, "import", "--keep-spaces", csv, db}, output);
    if (WaitAtMost(taker, std::chrono::seconds(120)) == 0) {
      c.tookOver = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.faulted);
      return;
    }
    c.lastRefusal = ReadText(output).substr(0, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// With the shipped defaults, a holder is killed, cut off (its mount's client killed) or paused
// past its lease, the three at once on three phone books. A new process on another computer gets
// in within the stale time plus 10 s, the holder's import stores nothing (the paused one, resumed
// after the take-over, reports its refusal) and nothing is left beside the file.
TEST(SharedFolderTest, HolderKilledCutOffOrPausedIsTakenOverWithTheDefaults) {
  REQUIRE_SHARED_FOLDER(folder, 3);
  qalvenor::testing::TempDir scratch;
  const fs::path csv = scratch / "big.csv";
  std::vector<Entry> big;
  for (int i = 0; i < 200000; ++i) {
    big.push_back({"big." + std::to_string(i), std::to_string(i), "address " + std::to_string(i)});
  }
  WriteCsv(csv, big);

  // The takers use the first two mounts: the third is dead once cut off.
  // QALVENOR_SHARED_FAULTS picks some of them ("killed,paused,cut", the default).
  const char* picked = std::getenv("QALVENOR_SHARED_FAULTS");
  const std::string faults = picked && *picked ? std::string(",") + picked + "," : ",killed,paused,cut,";
  std::vector<FaultCase> cases;
  if (faults.find(",killed,") != std::string::npos) {
    cases.emplace_back("killed (SIGKILL)", Fault::Kill, 0, 1, "killed");
  }
  if (faults.find(",paused,") != std::string::npos) {
    cases.emplace_back("paused (SIGSTOP) past its lease", Fault::Pause, 1, 0, "paused");
  }
  if (faults.find(",cut,") != std::string::npos) {
    cases.emplace_back("cut off (its share client killed)", Fault::CutOff, 2, 0, "cut");
  }
  ASSERT_FALSE(cases.empty()) << "QALVENOR_SHARED_FAULTS names none of killed, paused, cut";
  for (FaultCase& c : cases) {
    fs::create_directory(folder->served / c.name);
    c.name += "/db1.mdb";
    qalvenor::testing::CreatePhoneBook(folder->served / c.name, SeedEntries());
    c.output = scratch / (std::to_string(c.holder) + ".holder.out");
    c.import = SpawnOnComputer(Computer(c.holder),
                               {QALVENOR_DB, "import", "--keep-spaces", csv,
                                folder->mounts[c.holder] / c.name},
                               c.output);
  }
  // Each holder fails as soon as its write is seen begun, and is then taken over.
  const auto limit = kDefaultStale + std::chrono::seconds(10);
  std::vector<std::thread> runs;
  for (FaultCase& c : cases) {
    runs.emplace_back([&c, &folder, &scratch, limit] {
      if (!WaitUntilWriting(folder->served / c.name, c.import)) return;
      c.faulted = Clock::now();
      c.writing = true;
      if (c.fault == Fault::Kill) kill(c.import, SIGKILL);
      if (c.fault == Fault::Pause) kill(c.import, SIGSTOP);
      if (c.fault == Fault::CutOff) CutOff(folder->clients[c.holder]);
      TakeOver(c, *folder, scratch.path(), limit);
      if (c.fault == Fault::Pause) {
        std::this_thread::sleep_until(c.faulted + kDefaultStale / 2 + std::chrono::seconds(1));
        kill(c.import, SIGCONT);
      }
      c.status = WaitAtMost(c.import, std::chrono::seconds(120));
    });
  }
  for (std::thread& t : runs) t.join();
  for (const FaultCase& c : cases) {
    ASSERT_TRUE(c.writing) << c.what << ": the import ended before it was seen writing: "
                           << ReadText(c.output);
  }

  std::string figures;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path served = folder->served / c.name;
    std::vector<std::string> expected;
    for (int i = 0; i < kSeedEntries; ++i) expected.push_back("s." + std::to_string(i));
    if (c.tookOver) expected.push_back(c.token());
    std::sort(expected.begin(), expected.end());
    std::optional<StoredTokens> stored;
    std::string unreadable;
    try {
      stored = ReadTokensThroughStore(served);
      std::sort(stored->tokens.begin(), stored->tokens.end());
    } catch (const std::exception& e) {
      unreadable = e.what();
    }
    const std::string said = ReadText(c.output);
    const std::vector<std::string> left = Listing(served.parent_path());

    EXPECT_TRUE(c.tookOver) << "no new process on " << Computer(c.taker) << " got in within "
                            << limit.count() << " s (" << c.attempts
                            << " tries), the last refused: " << c.lastRefusal;
    EXPECT_NE(c.status, 0) << "the holder's import reported success: " << said;
    EXPECT_TRUE(unreadable.empty()) << unreadable;
    if (stored) {
      EXPECT_EQ(stored->tokens, expected) << stored->torn << " entries not whole";
    }
    EXPECT_EQ(IntegrityCheck(served), "ok");
    EXPECT_EQ(left, std::vector<std::string>{"db1.mdb"});
    figures += std::string(" holder ") + c.what + ": " +
               (c.tookOver ? "taken over by a new process in " +
                                 std::to_string(c.tookOver->count()) + " ms"
                           : "NOT taken over in " + std::to_string(limit.count()) + " s") +
               " (" + std::to_string(c.attempts) + " tries), holder's exit status " +
               std::to_string(c.status) + ", " +
               (stored ? std::to_string(stored->tokens.size()) + " entries" : "unreadable") +
               ", left beside the file: " + Joined(left, "db1.mdb") + ";";
    if (c.fault == Fault::Pause) {
      figures += " the resumed holder said \"" + said.substr(0, 400) + "\";";
    }
  }
  std::cout << "FIGURE shared-folder " << folder->kind << " take-over (default stale time, "
            << kDefaultStale.count() << " s):" << figures << std::endl;
}

// A new phone book made through a computer's mount, and a phone book copied onto the share: each
// command on them succeeds and leaves nothing but the phone book.
TEST(SharedFolderTest, CreateAndCheckThroughAComputerLeaveNothingBesideThePhoneBook) {
  REQUIRE_SHARED_FOLDER(folder, 2);
  qalvenor::testing::TempDir scratch;
  const fs::path made = "made", copied = "copied";
  fs::create_directory(folder->served / made);
  fs::create_directory(folder->served / copied);
  const fs::path local = scratch / "db1.mdb";
  qalvenor::testing::CreatePhoneBook(local, SeedEntries());
  fs::copy_file(local, folder->mounts[0] / copied / "db1.mdb");

  struct Run {
    std::size_t computer;
    std::vector<std::string> command;  // after qalvenor-db; the phone book's folder appended
  };
  const std::vector<std::pair<fs::path, std::vector<Run>>> folders = {
      {made, {{0, {"create"}}, {1, {"check"}}, {0, {"check"}}}},
      {copied, {{1, {"check"}}, {0, {"check"}}, {1, {"check"}}}}};
  std::string figures;
  for (const auto& [where, runs] : folders) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Run& run = runs[i];
      std::vector<std::string> command = {QALVENOR_DB};
      command.insert(command.end(), run.command.begin(), run.command.end());
      command.push_back(folder->mounts[run.computer] / where / "db1.mdb");
      const fs::path output = scratch / (where.string() + std::to_string(i) + ".out");
      const int status =
          WaitAtMost(SpawnOnComputer(Computer(run.computer), command, output),
                     std::chrono::seconds(60));
      const std::vector<std::string> left = Listing(folder->served / where);
      EXPECT_EQ(status, 0) << where << ": " << run.command[0] << " on "
                           << Computer(run.computer) << ": " << ReadText(output);
      EXPECT_EQ(left, std::vector<std::string>{"db1.mdb"})
          << where << ": after " << run.command[0] << " on " << Computer(run.computer);
      figures += " " + where.string() + " " + run.command[0] + " on " + Computer(run.computer) +
                 ": exit " + std::to_string(status) + ", " + std::to_string(left.size()) +
                 " files;";
    }
    EXPECT_EQ(IntegrityCheck(folder->served / where / "db1.mdb"), "ok");
  }
  std::cout << "FIGURE shared-folder " << folder->kind << " create and check:" << figures
            << std::endl;
}

}  // namespace
}  // namespace qalvenor::reliability
