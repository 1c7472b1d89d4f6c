// A linked phone book when the server or the connection to it fails: a COMMIT cut off on the way,
// the server stopped and started between commands, the server killed during writes.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "store/postgres/server_address.h"
#include "tests/postgres/pg_fixture.h"
#include "tests/postgres/relay.h"
#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

enum class Operation { Add, Edit, Delete };

class CutCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = TestServerAddress();
    QALVENOR_REQUIRE_SERVER(address_);
    schema_.emplace(*address_);
    relay_.emplace(TestServerFolder() + "/.s.PGSQL.5432");
    CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(2), "PHON",
                     "host=127.0.0.1 port=" + std::to_string(relay_->port()) +
                         " dbname=qalvenor user=postgres sslmode=disable");
  }

  // The table back to the two entries it was made with, the ones before them gone.
  void RefillTable() {
    schema_->Exec("DELETE FROM {T}");
    schema_->Exec(
        "INSERT INTO {T} (\"Name\", \"phon\", \"ADDERSS\") VALUES ('entry 0', '00', "
        "'street 0'), ('entry 1', '01', 'street 1')");
  }

  // Runs the operation on the second entry, the relay armed; the entries stored expected after it.
  static std::vector<Entry> Apply(Operation operation, store::Recordset& cursor) {
    std::vector<Entry> entries = NumberedEntries(2);
    const Fields fields = {"phon"};
    const Values values = {"written"};
    cursor.MoveLast();
    switch (operation) {
      case Operation::Add:
        cursor.AddNew(fields, values);
        entries.push_back({std::nullopt, "written", std::nullopt});
        break;
      case Operation::Edit:
        cursor.Update(fields, values);
        entries[1].phone = "written";
        break;
      case Operation::Delete:
        cursor.Delete();
        entries.pop_back();
        break;
    }
    return entries;
  }

  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
  std::optional<std::string> address_;
  std::optional<ServerSchema> schema_;
  std::optional<Relay> relay_;
};

constexpr Operation kOperations[] = {Operation::Add, Operation::Edit, Operation::Delete};

// The server got the COMMIT, the program never heard back: on a new connection it finds its write
// stored, and says so by succeeding, without writing it twice.
TEST_F(CutCommitTest, AWriteWhoseCommitWasPassedOnIsFoundStored) {
  for (const Operation operation : kOperations) {
    Book book(file_);
    RefillTable();
    book.cursor.Requery();
    relay_->Arm(Relay::Cut::AfterPassingCommit);
    const int before = relay_->Cuts();
    const std::vector<Entry> expected = Apply(operation, book.cursor);
    EXPECT_EQ(relay_->Cuts(), before + 1);
    EXPECT_EQ(schema_->Read(), expected);
    book.cursor.Requery();
    EXPECT_EQ(Walk(book.cursor), expected);
  }
}

// The COMMIT never reached the server: the write is found not stored and sent once more.
TEST_F(CutCommitTest, AWriteCutOffBeforeItsCommitIsSentAgainOnce) {
  for (const Operation operation : kOperations) {
    RefillTable();
    Book book(file_);
    relay_->Arm(Relay::Cut::InsteadOfCommit);
    const std::vector<Entry> expected = Apply(operation, book.cursor);
    EXPECT_EQ(schema_->Read(), expected);
  }
}

// Cut off again on the second try: reported as not stored, nothing written, the cursor as it was.
TEST_F(CutCommitTest, AWriteCutOffTwiceIsReportedNotStored) {
  for (const Operation operation : kOperations) {
    RefillTable();
    Book book(file_);
    relay_->Arm(Relay::Cut::InsteadOfCommit, 2);
    const std::string message =
        ErrorOf(ErrorKind::ConnectionLost, [&] { Apply(operation, book.cursor); });
    EXPECT_NE(message.find("the write was not stored"), std::string::npos) << message;
    EXPECT_EQ(schema_->Read(), NumberedEntries(2));
    EXPECT_EQ(book.cursor.RecordCount(), 2u);
    EXPECT_EQ(Current(book.cursor), NumberedEntries(2)[1]);
  }
}

// Each write is one round trip, its Requery another, and a Requery with no other writer reads only
// the table's version; after another program's write it reads the table again. Counted as the
// program's sends through the relay.
TEST_F(CutCommitTest, EachWriteAndRequeryIsOneRoundTrip) {
  Book book(file_);
  const Fields fields = {"phon"};
  const Values values = {"x"};
  auto sendsFor = [&](const std::function<void()>& command) {
    const int before = relay_->Sends();
    command();
    return relay_->Sends() - before;
  };
  // Twice each: the first time on a connection prepares the statement, in the same round trip.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(sendsFor([&] { book.cursor.AddNew(fields, values); }), 1) << round;
    EXPECT_EQ(sendsFor([&] { book.cursor.Requery(); }), 1) << round;
    EXPECT_EQ(sendsFor([&] { book.cursor.Update(fields, values); }), 1) << round;
    EXPECT_EQ(sendsFor([&] { book.cursor.Requery(); }), 1) << round;
    EXPECT_EQ(sendsFor([&] { book.cursor.Delete(); }), 1) << round;
    EXPECT_EQ(sendsFor([&] { book.cursor.Requery(); }), 1) << round;
  }
  schema_->Exec("INSERT INTO {T} (\"Name\") VALUES ('elsewhere')");
  // The version, then the size hint, the read (begun with its first batch) and its end.
  EXPECT_EQ(sendsFor([&] { book.cursor.Requery(); }), 4);
  EXPECT_EQ(Walk(book.cursor), schema_->Read());
}

// A server of the test's own, which it may stop, start and kill.
class PrivateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = "/tmp/qalvenor-pg-own-" + std::to_string(random());
    if (!ServerScript("start", folder_)) {
      if (std::getenv("CI")) FAIL() << "CI is set, but no PostgreSQL server could be started";
      GTEST_SKIP() << "no PostgreSQL server could be started in " << folder_;
    }
    started_ = true;
    address_ = "host=" + folder_ + " port=5432 dbname=qalvenor user=postgres";
    schema_.emplace(address_);
  }
  void TearDown() override {
    schema_.reset();
    if (started_) ServerScript("stop", folder_);
  }

  std::string folder_;
  bool started_ = false;
  std::string address_;
  std::optional<ServerSchema> schema_;
  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
};

bool IsServerFailure(ErrorKind kind) {
  return kind == ErrorKind::ConnectionLost || kind == ErrorKind::ServerUnreachable ||
         kind == ErrorKind::OutcomeUnknown;
}

// Each command while the server is down fails and says so; the cursor keeps what it held; once
// the server is back the next command connects again, with nothing to set.
TEST_F(PrivateServerTest, TheServerStoppedAndStartedBetweenCommands) {
  CreateLinkedBook(file_, address_, schema_->name(), NumberedEntries(3));
  Book book(file_);
  ASSERT_TRUE(ServerScript("halt", folder_));
  const Fields fields = {"Name"};
  const Values values = {"while down"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      book.cursor.Requery();
      ADD_FAILURE() << "Requery succeeded with the server down";
    } catch (const store::StoreError& error) {
      EXPECT_TRUE(IsServerFailure(error.kind())) << error.what();
      EXPECT_NE(std::string(error.what()).find(folder_), std::string::npos) << error.what();
    }
    EXPECT_THROW(book.cursor.AddNew(fields, values), store::StoreError);
  }
  EXPECT_EQ(Walk(book.cursor), NumberedEntries(3));

  ASSERT_TRUE(ServerScript("resume", folder_));
  book.cursor.Requery();
  const Values back = {"back"};
  book.cursor.AddNew(fields, back);
  auto expected = NumberedEntries(3);
  expected.push_back({"back", std::nullopt, std::nullopt});
  ServerSchema& schema = *schema_;
  EXPECT_EQ(schema.Read(), expected);
  book.cursor.Requery();
  EXPECT_EQ(Walk(book.cursor), expected);
}

// The server process serving the program is killed (SIGKILL) again and again while it writes:
// the server restarts itself, recovering from its log, and every write the program was told is
// stored is there afterwards; a write reported not stored is not.
TEST_F(PrivateServerTest, EveryAcknowledgedWriteSurvivesTheServerBeingKilled) {
  CreateLinkedBook(file_, address_, schema_->name(), {});
  Book book(file_);
  const Fields fields = {"Name"};
  std::vector<std::string> acknowledged, refused;
  // Another program kills the server process serving the phone book's connection, at moments of
  // its own, while the program writes.
  std::atomic<bool> writing{true};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    postgres::Session watcher(postgres::ServerAddress::Parse(address_));
    std::mt19937 random(7);
    while (writing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 200));
      try {
        const postgres::Rows pids = watcher.Run(
            "SELECT pid::text FROM pg_stat_activity WHERE application_name = 'qalvenor' "
            "AND pid <> pg_backend_pid()");
        for (int row = 0; row < pids.Count(); ++row) {
          if (::kill(std::stoi(std::string(*pids.At(row, 0))), SIGKILL) == 0) ++kills;
        }
      } catch (const std::exception&) {
        // The server is still recovering from the last kill.
      }
    }
  });
  // The writes go on until the server process was killed ten times under them, at most 30 s.
  constexpr int kEnoughKills = 10;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; kills < kEnoughKills && std::chrono::steady_clock::now() < end; ++i) {
    const std::string name = "write " + std::to_string(i);
    const Values values = {name};
    try {
      book.cursor.AddNew(fields, values);
      acknowledged.push_back(name);
    } catch (const store::StoreError& error) {
      if (!IsServerFailure(error.kind())) {
        ADD_FAILURE() << error.what();
        break;
      }
      if (std::string(error.what()).find("was not stored") != std::string::npos) {
        refused.push_back(name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  writing = false;
  killer.join();
  std::vector<Entry> stored;
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      stored = schema_->Read();
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::vector<std::string> names;
  for (const Entry& entry : stored) names.push_back(*entry.name);
  for (const std::string& name : acknowledged) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " was lost";
  }
  for (const std::string& name : refused) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end())
        << name << " was reported not stored, but is";
  }
  EXPECT_GE(kills, kEnoughKills);
  EXPECT_GT(acknowledged.size(), 20u);
  std::cout << "FIGURE postgres_kill_writes: " << kills.load() << " kills, " << acknowledged.size()
            << " acknowledged writes all found, " << refused.size() << " reported not stored, "
            << names.size() << " stored\n";
}

}  // namespace
}  // namespace qalvenor::testing
