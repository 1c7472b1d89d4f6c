// Four processes add, edit and delete entries of one file at once; afterwards the file is sound
// and holds exactly what their acknowledged writes imply. An edit or delete refused because
// another process had changed or deleted the entry did nothing.
//
// QALVENOR_WRITERS_SECONDS sets how long the writers run (default 30).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/reliability/ledger.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using qalvenor::testing::Entry;

constexpr int kWriters = 4;
constexpr int kSeedEntries = 30;

std::vector<Entry> SeedEntries() {
  std::vector<Entry> entries;
  for (int i = 0; i < kSeedEntries; ++i) {
    entries.push_back(TokenEntry("s." + std::to_string(i)));
  }
  return entries;
}

// What the writers must have done before they may stop: met often on the same entry, both ways
// (an edit refused as changed, a write refused as gone), among many acknowledged writes.
constexpr int kEnoughOfEachConflict = 50;
constexpr int kEnoughAcknowledged = 1500;

bool MetEnough(const std::vector<fs::path>& logs) {
  int changed = 0, gone = 0, acknowledged = 0;
  for (const fs::path& log : logs) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 2 || line[1] != ' ') continue;
      changed += line[0] == 'C' ? 1 : 0;
      gone += line[0] == 'G' ? 1 : 0;
      acknowledged += line[0] == 'A' || line[0] == 'U' || line[0] == 'D' ? 1 : 0;
    }
  }
  return changed >= kEnoughOfEachConflict && gone >= kEnoughOfEachConflict &&
         acknowledged >= kEnoughAcknowledged;
}

// The writers run until they have met enough, for at most 30 s; QALVENOR_WRITERS_SECONDS sets a
// run of its own length instead (the long runs).
TEST(ManyWritersTest, FinalTableEqualsAcknowledgedWrites) {
  const bool timed = std::getenv("QALVENOR_WRITERS_SECONDS") != nullptr;
  const int seconds = static_cast<int>(EnvNumber("QALVENOR_WRITERS_SECONDS", 30));
  qalvenor::testing::TempDir dir;
  const fs::path db = dir / "db1.mdb";
  qalvenor::testing::CreatePhoneBook(db, SeedEntries());

  std::vector<pid_t> pids;
  std::vector<fs::path> logs;
  std::random_device seeds;
  for (int w = 0; w < kWriters; ++w) {
    logs.push_back(dir / ("writer" + std::to_string(w) + ".log"));
    pids.push_back(
        SpawnWorker({"writer", db.string(), "w" + std::to_string(w), std::to_string(seconds),
                     std::to_string(seeds()), logs.back().string()}));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds + 60);
  std::function<bool()> enough;
  if (!timed) enough = [&] { return MetEnough(logs); };
  ASSERT_TRUE(WaitForWriters(pids, deadline, enough))
      << "a writer failed or did not finish in time";
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  Ledger ledger;
  for (int i = 0; i < kSeedEntries; ++i) ledger.produced.insert("s." + std::to_string(i));
  for (const fs::path& log : logs) ledger.Read(log);

  const std::string integrity = IntegrityCheck(db);
  const StoredTokens stored = ReadTokensThroughStore(db);
  const Reconciled table = ledger.Against(stored.tokens);
  const auto& [actual, implied, missing, unexpected] = table;

  auto count = [&](char code) { return ledger.outcomes[code]; };
  std::cout << "FIGURE many-writers: " << kWriters << " processes for "
            << static_cast<double>(ran.count()) / 1000 << " s: " << count('A') << " adds, "
            << count('U') << " edits, " << count('D') << " deletes acknowledged; " << count('C')
            << " changed and " << count('G') << " gone conflicts refused, " << count('B')
            << " busy, " << count('E') + count('R') << " other failures; integrity " << integrity
            << "; " << actual.size() << " entries, " << missing.size() << " missing, "
            << unexpected.size() << " unexpected, " << stored.torn << " torn, "
            << ledger.TwiceConsumed() << " versions changed twice, " << ledger.ConsumedUnproduced()
            << " changed versions that no acknowledged write made" << std::endl;
  std::cout << table.Histories(logs);

  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(stored.torn, 0u);
  EXPECT_TRUE(missing.empty()) << "first missing: " << (missing.empty() ? "" : missing[0]);
  EXPECT_TRUE(unexpected.empty()) << "first unexpected: "
                                  << (unexpected.empty() ? "" : unexpected[0]);
  EXPECT_EQ(ledger.TwiceConsumed(), 0) << "an entry version was edited or deleted twice";
  EXPECT_EQ(ledger.ConsumedUnproduced(), 0) << "a write reported as failed reached the file";
  EXPECT_TRUE(ledger.failures.empty())
      << "first failure: " << (ledger.failures.empty() ? "" : ledger.failures[0]);
  if (!ledger.busy.empty()) std::cout << "first busy refusal: " << ledger.busy[0] << std::endl;
  EXPECT_GT(count('C') + count('G'), 0) << "the writers never met: the test proves little";
}

}  // namespace
}  // namespace qalvenor::reliability
