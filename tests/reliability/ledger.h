#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qalvenor::reliability {

namespace fs = std::filesystem;

// The log lines that mention a token, to show what happened to it.
inline std::string History(const std::vector<fs::path>& logs, const std::string& token) {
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

// The tokens found in the table set against those the logs imply.
struct Reconciled {
  std::multiset<std::string> found, implied;
  std::vector<std::string> missing;     // implied, not in the table
  std::vector<std::string> unexpected;  // in the table, not implied

  // What the logs say of the first few missing and unexpected tokens.
  std::string Histories(const std::vector<fs::path>& logs) const {
    std::string histories;
    for (const auto* list : {&missing, &unexpected}) {
      for (std::size_t i = 0; i < list->size() && i < 3; ++i) {
        histories += "history of " + (*list)[i] + ":\n" + History(logs, (*list)[i]);
      }
    }
    return histories;
  }
};

// What the writers' logs say happened. Every entry version has a token of its own, and an edit
// or delete acts only on the version it read, so each token is consumed at most once and the
// final table is every token produced less every token consumed, whatever the order of writes.
struct Ledger {
  std::multiset<std::string> produced, consumed;
  std::map<char, long> outcomes;  // A U D acknowledged; C G B H refused; E R failed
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

  // The table's tokens against Implied().
  Reconciled Against(const std::vector<std::string>& tokens) const {
    Reconciled r{{tokens.begin(), tokens.end()}, Implied(), {}, {}};
    std::set_difference(r.implied.begin(), r.implied.end(), r.found.begin(), r.found.end(),
                        std::back_inserter(r.missing));
    std::set_difference(r.found.begin(), r.found.end(), r.implied.begin(), r.implied.end(),
                        std::back_inserter(r.unexpected));
    return r;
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

// Waits for every writer until the deadline, then kills whatever is left; true when all of
// them ended by themselves with status 0. Once `enough` (asked every quarter second) says the
// writers have done what the test must see, each is asked to end (SIGTERM: it finishes the write
// under way, and its log, and exits).
inline bool WaitForWriters(std::vector<pid_t> pids, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& enough = {}) {
  bool clean = true;
  bool asked = false;
  auto next_ask = std::chrono::steady_clock::now();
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
    if (enough && !asked && std::chrono::steady_clock::now() >= next_ask) {
      next_ask += std::chrono::milliseconds(250);
      if (enough()) {
        asked = true;
        for (const pid_t pid : pids) kill(pid, SIGTERM);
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

}  // namespace qalvenor::reliability
