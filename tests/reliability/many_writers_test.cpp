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
#include <fstream>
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

TEST(ManyWritersTest, FinalTableEqualsAcknowledgedWrites) {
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 60);
  ASSERT_TRUE(WaitForWriters(pids, deadline)) << "a writer failed or did not finish in time";

  Ledger ledger;
  for (int i = 0; i < kSeedEntries; ++i) ledger.produced.insert("s." + std::to_string(i));
  for (const fs::path& log : logs) ledger.Read(log);

  const std::string integrity = IntegrityCheck(db);
  const StoredTokens stored = ReadTokensThroughStore(db);
  const Reconciled table = ledger.Against(stored.tokens);
  const auto& [actual, implied, missing, unexpected] = table;

  auto count = [&](char code) { return ledger.outcomes[code]; };
  std::cout << "FIGURE many-writers: " << kWriters << " processes for " << seconds
            << " s: " << count('A') << " adds, " << count('U') << " edits, " << count('D')
            << " deletes acknowledged; " << count('C') << " changed and " << count('G')
            << " gone conflicts refused, " << count('B') << " busy, " << count('E') + count('R')
            << " other failures; integrity " << integrity << "; " << actual.size() << " entries, "
            << missing.size() << " missing, " << unexpected.size() << " unexpected, " << stored.torn
            << " torn, " << ledger.TwiceConsumed() << " versions changed twice, "
            << ledger.ConsumedUnproduced() << " changed versions that no acknowledged write made"
            << std::endl;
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
