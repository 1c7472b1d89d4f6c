/*
 * Makes sample phone books with the tool and checks that the entries are repeatable and look real.
 * One test compares phone books of equal and different seeds and lengths; the other counts nulls,
 * duplicates, scripts and distinct names in a large one. All seeds are fixed.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

// Count and seed are strings because they are passed on as command-line arguments. A failed run is
// recorded and the function goes on, so callers check the size of what they get.
std::vector<Entry> Generate(const TempDir& dir, const std::string& name, const std::string& count,
                            const std::string& seed) {
  const ToolResult result =
      RunTool({"sample", "--count", count, "--seed", seed, (dir / name).string()});
  EXPECT_EQ(result.status, 0) << result.err;
  return ReadPhoneBook(dir / name);
}

TEST(Generator, GivesTheSameEntriesForTheSameSeedAndOthersForAnother) {
  TempDir dir;
  const auto first = Generate(dir, "a.mdb", "2000", "42");
  const auto again = Generate(dir, "b.mdb", "2000", "42");
  const auto other = Generate(dir, "c.mdb", "2000", "43");
  const auto longer = Generate(dir, "d.mdb", "3000", "42");
  ASSERT_EQ(first.size(), 2000u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // A longer phone book begins with the shorter one: entry i depends on the seed and i alone.
  EXPECT_EQ(std::vector<Entry>(longer.begin(), longer.begin() + 2000), first);
  EXPECT_TRUE(Generate(dir, "e.mdb", "0", "1").empty());
}

// With a fixed seed the shares are the same on every run, so the bounds cannot fail by chance.
// They can after a change to the generator, even a harmless one.
TEST(Generator, MakesRealisticEntriesWithNullsAndDuplicates) {
  TempDir dir;
  const auto entries = Generate(dir, "big.mdb", "30000", "7");
  ASSERT_EQ(entries.size(), 30000u);

  int nullNames = 0, nullPhones = 0, nullAddresses = 0, latin = 0, arabicIndic = 0, duplicates = 0;
  std::set<std::tuple<std::optional<std::string>, std::optional<std::string>,
                      std::optional<std::string>>>
      seen;
  std::set<std::string> firstNames, familyNames;
  for (const Entry& e : entries) {
    // The insertion fails if an equal entry was seen before, so one that occurs three times counts
    // as two duplicates. Nulls take part in the comparison.
    if (!seen.insert({e.name, e.phone, e.address}).second) ++duplicates;
    if (!e.name) ++nullNames;
    if (!e.phone) ++nullPhones;
    if (!e.address) ++nullAddresses;
    for (const auto& field : {e.name, e.phone, e.address}) {
      if (field) {
        EXPECT_TRUE(IsUtf8(*field)) << *field;
        // A missing value has to be null, not empty text.
        EXPECT_FALSE(field->empty());
      }
    }
    if (e.name && e.name->front() >= 'A' && e.name->front() <= 'Z') ++latin;
    // The letters of the Arabic block begin with a byte from 0xD8 up in UTF-8. Without the cast, a
    // signed char would be negative there and the test would not hold for any name.
    if (e.name && static_cast<unsigned char>(e.name->front()) >= 0xD8) {
      firstNames.insert(e.name->substr(0, e.name->find(' ')));
      // For a name without a space, rfind gives npos, and adding 1 wraps it to 0: the whole name
      // then counts as first and as family name.
      familyNames.insert(e.name->substr(e.name->rfind(' ') + 1));
    }
    // The Arabic-Indic digits are encoded as 0xD9 followed by 0xA0 to 0xA9, so this byte marks a
    // phone written with them.
    if (e.phone && e.phone->find('\xD9') != std::string::npos) ++arabicIndic;
  }
  const auto percent = [&](int n) { return 100.0 * n / static_cast<double>(entries.size()); };
  for (const int nulls : {nullNames, nullPhones, nullAddresses}) {
    // Of 30,000 entries, 0.6 to 1.4 percent is between 180 and 420 nulls in each field.
    EXPECT_GT(percent(nulls), 0.6);
    EXPECT_LT(percent(nulls), 1.4);
  }
  EXPECT_GT(percent(duplicates), 1.5);
  EXPECT_LT(percent(duplicates), 2.8);
  EXPECT_GT(percent(latin), 2.0);
  EXPECT_LT(percent(latin), 8.0);
  EXPECT_GT(percent(arabicIndic), 5.0);
  EXPECT_GT(firstNames.size(), 300u) << "first names are drawn from a few hundred";
  EXPECT_GT(familyNames.size(), 250u) << "family names are drawn from a few hundred";
}

}  // namespace
}  // namespace qalvenor::testing
