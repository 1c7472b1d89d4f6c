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

#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using qalvenor::testing::Entry;

constexpr int kWriters = 4;
constexpr int kSeedEntries = 30;

// What the writers' logs say happened. Every entry version has a token of its own, and an edit
// or delete acts only on the version it read, so each token is consumed at most once and the
// final table is every token produced less every token consumed, whatever the order of writes.
struct Ledger {
  std::multiset<std::string> produced, consumed;
  std::map<char, long> outcomes;  // A U D acknowledged; C G B refused; E R failed
  std::vector<std::string> failures, busy;

  void Read(const fs::path& log) {
    std::ifstream in(log);
    std::string text;
    while (std::getline(in, text)) {
      std::istringstream line(text);
      std::string code, first, second;
      line >> code >> first >> second;
      if (code.empty()) continue;
      ++outcomes[code[0]];
      if (code == "A") produced.insert(first);
      if (code == "U") {
        consumed.insert(first);
        produced.insert(second);
      }
      if (code == "D") consumed.insert(first);
      if (code == "E" || code == "R") failures.push_back(text);
      if (code == "B") busy.push_back(text);
    }
  }

  std::multiset<std::string> Implied() const {
    std::multiset<std::string> left = produced;
    for (const std::string& token : consumed) {
      const auto it = left.find(token);
      if (it != left.end()) left.erase(it);
    }
    return left;
  }

  // Edits and deletes of a version that no acknowledged write produced: a write that was
  // reported as failed although it reached the file.
  long ConsumedUnproduced() const {
    long unproduced = 0;
    for (const std::string& token : consumed) unproduced += produced.count(token) == 0 ? 1 : 0;
    return unproduced;
  }

  long TwiceConsumed() const {
    long twice = 0;
    for (auto it = consumed.begin(); it != consumed.end(); it = consumed.upper_bound(*it)) {
      twice += static_cast<long>(consumed.count(*it)) - 1;
    }
    return twice;
  }
};

std::vector<Entry> SeedEntries() {
  std::vector<Entry> entries;
  for (int i = 0; i < kSeedEntries; ++i) {
    entries.push_back(TokenEntry("s." + std::to_string(i)));
  }
  return entries;
}

// The log lines that mention a token, to show what happened to it.
std::string History(const std::vector<fs::path>& logs, const std::string& token) {
  std::string history;
  for (const fs::path& log : logs) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find(token);
      const auto end = at + token.size();
      if (at != std::string::npos && (end == line.size() || line[end] == ' ')) {
        history += "  " + log.filename().string() + ": " + line.substr(0, 200) + "\n";
      }
    }
  }
  return history;
}

// Waits for every writer until the deadline, then kills whatever is left; true when all of
// them ended by themselves with status 0.
bool WaitForWriters(std::vector<pid_t> pids, std::chrono::steady_clock::time_point deadline) {
  bool clean = true;
  while (!pids.empty() && std::chrono::steady_clock::now() < deadline) {
    for (auto it = pids.begin(); it != pids.end();) {
      int status = 0;
      if (waitpid(*it, &status, WNOHANG) == *it) {
        clean = clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        it = pids.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const pid_t pid : pids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return clean && pids.empty();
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
  const std::multiset<std::string> actual(stored.tokens.begin(), stored.tokens.end());
  const std::multiset<std::string> implied = ledger.Implied();
  std::vector<std::string> missing, unexpected;
  std::set_difference(implied.begin(), implied.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), implied.begin(), implied.end(),
                      std::back_inserter(unexpected));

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
  for (const auto* list : {&missing, &unexpected}) {
    for (std::size_t i = 0; i < list->size() && i < 3; ++i) {
      std::cout << "history of " << (*list)[i] << ":\n" << History(logs, (*list)[i]);
    }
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
  if (!ledger.busy.empty()) std::cout << "first busy refusal: " << ledger.busy[0] << std::endl;
  EXPECT_GT(count('C') + count('G'), 0) << "the writers never met: the test proves little";
}

}  // namespace
}  // namespace qalvenor::reliability
