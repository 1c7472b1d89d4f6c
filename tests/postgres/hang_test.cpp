// A network that stops answering without closing the connection (a relay that stops forwarding,
// as a dead link between two routers would) fails the command within the stated bound, with the
// shipped limits: never longer than 30 s, for qalvenor-db and for the store under the window.
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "store/connection.h"
#include "store/recordset.h"
#include "tests/postgres/pg_fixture.h"
#include "tests/postgres/relay.h"
#include "tests/store/book.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(30);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class HalfOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = TestServerAddress();
    QALVENOR_REQUIRE_SERVER(address_);
    schema_.emplace(*address_);
    relay_.emplace(TestServerFolder() + "/.s.PGSQL.5432");
    CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(3), "PHON",
                     "host=127.0.0.1 port=" + std::to_string(relay_->port()) +
                         " dbname=qalvenor user=postgres");
  }

  std::optional<std::string> address_;
  std::optional<ServerSchema> schema_;
  std::optional<Relay> relay_;
  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
};

TEST_F(HalfOpenTest, ACommandOnAnOpenPhoneBookFailsWithinTheBound) {
  store::Connection connection;
  connection.SetProvider(store::kEngineProvider);
  connection.Open(Utf8(file_));
  store::Recordset cursor;
  cursor.Open("PHON", connection, store::adOpenStatic, store::adLockOptimistic);
  cursor.FinishReading();
  relay_->Stall();
  // The write first, on the connection that stopped answering: its outcome is then asked for on a
  // new connection, which cannot be made either. The Refresh then meets no connection at all.
  const auto writeStart = Clock::now();
  EXPECT_THROW(cursor.Delete(), store::StoreError);
  const double write = SecondsSince(writeStart);
  const auto start = Clock::now();
  EXPECT_THROW(cursor.Requery(store::adOptionUnspecified), store::StoreError);
  const double refresh = SecondsSince(start);
  std::cout << "FIGURE half-open connection: a Delete failed after " << write
            << " s, the Refresh after it " << refresh << " s (bound " << kBound.count() << " s)\n";
  EXPECT_LT(refresh, kBound.count());
  EXPECT_LT(write, kBound.count());
}

// The window closes its phone book while the entries behind the first are still being read: the
// read's thread is waited for, and the wait ends within the bound.
TEST_F(HalfOpenTest, ClosingDuringAStalledReadEndsWithinTheBound) {
  schema_->Exec("INSERT INTO {T} (\"Name\", \"phon\", \"ADDERSS\") SELECT 'name ' || i, "
                "'0' || i, 'street ' || i FROM generate_series(1, 200000) AS i");
  // The first batch (20000 entries) comes whole; the answer to the next is cut off part way.
  relay_->StallAfterServerBytes(3 << 20);
  auto connection = std::make_unique<store::Connection>();
  connection->SetProvider(store::kEngineProvider);
  connection->Open(Utf8(file_));
  auto cursor = std::make_unique<store::Recordset>();
  cursor->Open("PHON", *connection, store::adOpenStatic, store::adLockOptimistic);
  const auto stalled = Clock::now() + std::chrono::seconds(10);
  while (!relay_->Stalled() && Clock::now() < stalled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(relay_->Stalled()) << "the read ended before the network stopped answering";
  const auto start = Clock::now();
  cursor.reset();
  connection.reset();
  const double took = SecondsSince(start);
  std::cout << "FIGURE half-open connection: closing during the read took " << took << " s\n";
  EXPECT_LT(took, kBound.count());
}

TEST_F(HalfOpenTest, QalvenorDbOnAStalledNetworkEndsWithinTheBound) {
  relay_->Stall();
  const auto start = Clock::now();
  const ToolResult result = RunTool({"check", Utf8(file_)});
  const double took = SecondsSince(start);
  std::cout << "FIGURE half-open connection: qalvenor-db check ended after " << took << " s\n";
  EXPECT_NE(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("did not answer"), std::string::npos) << result.out << result.err;
  EXPECT_LT(took, kBound.count());
}

}  // namespace
}  // namespace qalvenor::testing
