/*
 * Runs two editing processes against one entry and checks from their logs, their printed counts
 * and the final entries that no edit was lost. Both processes are started first and then told to
 * go, and their output and logs are read only after they finish. Numbers and Counts turn those
 * into values to compare.
 */
#include "tests/store/two_editors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/store/book.h"
#include "tests/store/child.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

std::vector<long long> Numbers(const fs::path& file) {
  std::ifstream in(file);
  std::vector<long long> numbers;
  // Reading stops at the end or at the first thing that is not a number; a file that cannot be
  // opened gives an empty list, which the size check then reports.
  for (long long n; in >> n;) numbers.push_back(n);
  return numbers;
}

// "edits E conflicts C false-conflicts F busy B"
std::map<std::string, int> Counts(const std::string& line) {
  std::istringstream in(line);
  std::map<std::string, int> counts;
  std::string name;
  // A name without a number after it ends the loop and is not stored.
  for (int value; in >> name >> value;) counts[name] = value;
  return counts;
}

}  // namespace

void ExpectTwoEditorsLoseNothing(const fs::path& file, const fs::path& dir, const char* contender,
                                 int edits, const std::function<std::vector<Entry>()>& read,
                                 const char* name) {
  std::vector<std::unique_ptr<Child>> children;
  for (const char* tag : {"a", "b"}) {
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{contender, "edit", Utf8(file), tag, std::to_string(edits),
                                 Utf8(dir / (std::string(tag) + ".txt"))}));
  }
  // Sent only once both children exist, so that starting the second does not give the first a head
  // start.
  for (auto& child : children) child->Send("go");
  std::map<std::string, int> total;
  for (auto& child : children) {
    ASSERT_EQ(child->Finish(), 0) << child->Output();
    for (const auto& [count, value] : Counts(child->Output())) total[count] += value;
  }

  std::multiset<long long> stored;
  for (const char* tag : {"a", "b"}) {
    const auto numbers = Numbers(dir / (std::string(tag) + ".txt"));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(edits)) << tag;
    stored.insert(numbers.begin(), numbers.end());
  }
  int lost = 0;
  for (long long n = 1; n <= 2 * edits; ++n) {
    // A number counts as lost when it is missing or stored twice. If both editors read 7 and both
    // store 8, then 8 appears twice, and with 100 edits each the final number falls short of 200.
    if (stored.count(n) != 1) ++lost;
  }
  const std::vector<Entry> entries = read();
  // An assertion, since the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].phone, std::to_string(2 * edits));
  EXPECT_EQ(entries[1], (Entry{"another entry", "x", "y"})) << "an edit touched another entry";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(total["false-conflicts"], 0);
  EXPECT_EQ(total["edits"], 2 * edits);
  std::cout << "FIGURE " << name << ": 2 processes x " << edits
            << " edits of one entry: " << total["edits"] << " acknowledged, final number "
            << entries[0].phone.value_or("null") << ", " << lost << " lost, " << total["conflicts"]
            << " conflicts reported (" << total["false-conflicts"] << " false), " << total["busy"]
            << " busy retries\n";
}

}  // namespace qalvenor::testing
