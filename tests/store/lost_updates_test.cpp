// Two processes edit the same entry through the store at the same time. Each edit stores the
// number it read plus one, so an edit that overwrote the other process's without seeing it would
// store a number twice: 0 lost means every number from 1 to the total stored exactly once, and
// every edit that met the other's change was told so.
#include <fstream>
#include <iostream>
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
  for (long long n; in >> n;) numbers.push_back(n);
  return numbers;
}

// "edits E conflicts C false-conflicts F busy B"
std::map<std::string, int> Counts(const std::string& line) {
  std::istringstream in(line);
  std::map<std::string, int> counts;
  std::string name;
  for (int value; in >> name >> value;) counts[name] = value;
  return counts;
}

TEST(NoLostUpdates, TwoProcessesEditingOneEntry) {
  constexpr int kEdits = 500;
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, {{"shared entry", "0", "nobody"}, {"another entry", "x", "y"}});

  std::vector<std::unique_ptr<Child>> children;
  for (const char* tag : {"a", "b"}) {
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{QALVENOR_CONTENDER, "edit", Utf8(file), tag,
                                 std::to_string(kEdits), Utf8(dir / (std::string(tag) + ".txt"))}));
  }
  for (auto& child : children) child->Send("go");
  std::map<std::string, int> total;
  for (auto& child : children) {
    ASSERT_EQ(child->Finish(), 0) << child->Output();
    for (const auto& [name, value] : Counts(child->Output())) total[name] += value;
  }

  std::multiset<long long> stored;
  for (const char* tag : {"a", "b"}) {
    const auto numbers = Numbers(dir / (std::string(tag) + ".txt"));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kEdits)) << tag;
    stored.insert(numbers.begin(), numbers.end());
  }
  int lost = 0;
  for (long long n = 1; n <= 2 * kEdits; ++n) {
    if (stored.count(n) != 1) ++lost;
  }
  const std::vector<Entry> entries = ReadPhoneBook(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].phone, std::to_string(2 * kEdits));
  EXPECT_EQ(entries[1], (Entry{"another entry", "x", "y"})) << "an edit touched another entry";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(total["false-conflicts"], 0);
  EXPECT_EQ(total["edits"], 2 * kEdits);
  std::cout << "FIGURE no-lost-updates: 2 processes x " << kEdits
            << " edits of one entry: " << total["edits"] << " acknowledged, final number "
            << entries[0].phone.value_or("null") << ", " << lost << " lost, " << total["conflicts"]
            << " conflicts reported (" << total["false-conflicts"] << " false), " << total["busy"]
            << " busy retries\n";
}

}  // namespace
}  // namespace qalvenor::testing
