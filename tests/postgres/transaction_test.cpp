// A transaction on a PostgreSQL session: kept only when committed, its BEGIN and COMMIT sent with
// its statements, and a connection left fit for the next statement whatever ended it.
#include "store/postgres/transaction.h"

#include <optional>

#include "store/postgres/server_table.h"
#include "store/postgres/session.h"
#include "tests/postgres/pg_fixture.h"

namespace qalvenor::testing {
namespace {

using postgres::Query;
using postgres::Transaction;

class PgTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = TestServerAddress();
    QALVENOR_REQUIRE_SERVER(address_);
    schema_.emplace(*address_);
    schema_->Exec("CREATE TABLE {T} (v text)", "t");
    session_.emplace(postgres::ServerAddress::Parse(*address_));
  }

  Query Insert(const std::string& value) const {
    return {"INSERT INTO " + postgres::QualifiedName(schema_->name(), "t") + " VALUES ($1)",
            {value}};
  }
  int Count() {
    const postgres::Rows rows = schema_->session().Run(
        "SELECT count(*)::text FROM " + postgres::QualifiedName(schema_->name(), "t"));
    return std::stoi(std::string(*rows.At(0, 0)));
  }

  std::optional<std::string> address_;
  std::optional<ServerSchema> schema_;
  std::optional<postgres::Session> session_;
};

TEST_F(PgTransactionTest, OnlyACommittedTransactionIsKept) {
  {
    Transaction transaction(*session_);
    const Query inserts[] = {Insert("given up")};
    EXPECT_TRUE(transaction.Run(inserts).size() == 1);
    EXPECT_TRUE(session_->InTransaction());
  }
  EXPECT_FALSE(session_->InTransaction());
  EXPECT_EQ(Count(), 0) << "a transaction that went out of scope uncommitted was kept";

  {
    Transaction transaction(*session_);
    transaction.Begin();
    session_->Run(Insert("kept"));
    const Query last[] = {Insert("kept too"), {"SELECT 'read in it'", {}}};
    const std::vector<postgres::Rows> rows = transaction.Commit(last);
    ASSERT_EQ(rows.size(), 2u) << "the rows of BEGIN or COMMIT came back with the statements'";
    EXPECT_EQ(rows[1].At(0, 0), Value("read in it"));
  }
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(session_->Connected()) << "a committed transaction dropped its connection";

  // One failing statement rolls back all, and the connection takes the next statement.
  {
    Transaction transaction(*session_);
    const Query queries[] = {Insert("rolled back"), {"SELECT 1/0", {}}};
    try {
      transaction.Commit(queries);
      FAIL() << "a failed statement was committed";
    } catch (const store::Failure&) {
    }
    EXPECT_FALSE(session_->InTransaction());
  }
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(session_->Run("SELECT 'next'").At(0, 0), Value("next"));
}

// A transaction given up while its statement is still on its way (a stream read part way) ends
// with its connection, and the next statement connects again.
TEST_F(PgTransactionTest, OneGivenUpWhileAStatementIsOnItsWayEndsWithItsConnection) {
  {
    Transaction transaction(*session_, Transaction::Kind::Snapshot);
    transaction.Begin();
    session_->Send({"SELECT pg_sleep(0.2)", {}});
  }
  EXPECT_FALSE(session_->Connected());
  EXPECT_EQ(session_->Run("SELECT 'again'").At(0, 0), Value("again"));
}

}  // namespace
}  // namespace qalvenor::testing
