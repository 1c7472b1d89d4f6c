// Adds entries through the store on a 512 KB tmpfs until the disk is full: every Add that did not
// fit is reported as a full disk, the entries stored are exactly the acknowledged ones, and once
// space is freed the next Add succeeds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <map>

#include "store/connection.h"
#include "store/error.h"
#include "store/recordset.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;

TEST(DiskFullTest, AddsUntilFullAreReportedAndNothingAcknowledgedIsLost) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIP disk full: needs root to mount a tmpfs";
  qalvenor::testing::TempDir dir;
  const SmallDisk disk(dir / "small", "512k");
  if (!disk.mounted()) GTEST_SKIP() << "SKIP disk full: cannot mount a tmpfs: " << disk.error();

  const fs::path db = dir / "small" / "db1.mdb";
  const fs::path ballast = dir / "small" / "ballast";
  qalvenor::testing::CreatePhoneBook(db, {});
  WriteBallast(ballast, 64 * 1024);

  std::vector<std::string> acknowledged;
  std::map<store::ErrorKind, long> failures;
  std::string firstFailure;
  {
    StoreBook book(db);
    store::Recordset& cursor = book.cursor;
    // Until several Adds in a row have failed: a smaller entry may still fit after a larger one
    // did not.
    for (int n = 0, failedInARow = 0; failedInARow < 8 && n < 5000; ++n) {
      const std::string token = "d." + std::to_string(n);
      try {
        cursor.AddNew(kFieldList, StoreValues(TokenEntry(token)));
        acknowledged.push_back(token);
        failedInARow = 0;
      } catch (const store::StoreError& e) {
        ++failures[e.kind()];
        if (firstFailure.empty()) firstFailure = e.what();
        ++failedInARow;
      }
    }
    EXPECT_EQ(cursor.RecordCount(), acknowledged.size()) << "the cursor holds an entry not stored";

    const StoredTokens whenFull = ReadTokensThroughStore(db);
    EXPECT_EQ(whenFull.tokens, acknowledged) << "the entries stored differ from the acknowledged";
    EXPECT_EQ(whenFull.torn, 0u);
    EXPECT_EQ(IntegrityCheck(db), "ok");

    fs::remove(ballast);
    const std::string token = "after-freeing";
    EXPECT_NO_THROW(cursor.AddNew(kFieldList, StoreValues(TokenEntry(token))));
    acknowledged.push_back(token);
  }
  const StoredTokens afterFreeing = ReadTokensThroughStore(db);
  EXPECT_EQ(afterFreeing.tokens, acknowledged);

  long failed = 0;
  for (const auto& [kind, count] : failures) failed += count;
  std::cout << "first failure: " << firstFailure << "\n"
            << "FIGURE disk-full: " << acknowledged.size() - 1
            << " Adds acknowledged on a 512 KB disk, then " << failed << " failed, "
            << failures[store::ErrorKind::DiskFull] << " of them reported as a full disk; "
            << "entries stored equal the acknowledged ones: "
            << (afterFreeing.tokens == acknowledged ? "yes" : "NO")
            << "; the Add after freeing space succeeded" << std::endl;
  EXPECT_GT(failed, 0) << "the disk never filled";
  EXPECT_EQ(failures[store::ErrorKind::DiskFull], failed) << "first failure: " << firstFailure;
}

}  // namespace
}  // namespace qalvenor::reliability
