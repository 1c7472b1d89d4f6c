// Busy, not stuck: the cursor holds no lock between its operations, so another program writes
// with a busy timeout of 0 whenever the cursor is idle; and a write that meets another program's
// lock waits the busy timeout and is then reported as busy, writing nothing.
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <iostream>

#include "tests/store/book.h"
#include "tests/store/child.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using qalvenor::Value;
using store::ErrorKind;

// Another program's write through a connection of its own, in a process of its own, that may
// not wait for any lock.
bool AnotherProgramWritesAtOnce(const fs::path& file, std::string& why) {
  Child child({QALVENOR_CONTENDER, "write-now", Utf8(file)});
  const int status = child.Finish();
  why = child.Output();
  return status == 0;
}

TEST(Busy, AnotherProgramWritesWhileTheCursorIsIdle) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, NumberedEntries(50));
  Book book(file);
  store::Recordset& c = book.cursor;
  const Fields fields = {"phon"};
  const Values values = {"0999"};
  const Values names = {"added"};
  const Fields nameField = {"Name"};

  // After each kind of operation the cursor is idle; another program then writes at once.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"Open", [] {}},
      {"moves and field reads",
       [&] {
         c.MoveLast();
         c.MovePrevious();
         (void)c.GetFields().Item("Name").GetValue();
         c.MoveFirst();
         c.MoveNext();
       }},
      {"a name search", [&] { c.FindForward(c.GetFields().Item("Name"), "entry 40"); }},
      {"Requery after another program's write", [&] { c.Requery(); }},
      {"Requery with nothing new", [&] { c.Requery(); }},
      {"Update with a field list", [&] { c.Update(fields, values); }},
      {"AddNew with a field list", [&] { c.AddNew(nameField, names); }},
      {"AddNew then Update",
       [&] {
         c.AddNew();
         c.Update();
       }},
      {"Delete", [&] { c.Delete(); }},
      {"an edit that meets a conflict",
       [&] {
         c.MoveFirst();  // the entry the other program keeps writing
         EXPECT_THROW(c.Update(fields, values), store::ConflictError);
       }},
      {"walking every entry", [&] { (void)Walk(c); }},
  };
  int succeeded = 0;
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    operation();
    std::string why;
    if (AnotherProgramWritesAtOnce(file, why)) {
      ++succeeded;
    } else {
      ADD_FAILURE() << "another program could not write after " << what << ": " << why;
    }
  }
  EXPECT_EQ(succeeded, static_cast<int>(operations.size()));
  std::cout << "FIGURE busy-idle: " << succeeded << " of " << operations.size()
            << " writes by another process with a busy timeout of 0, each right after a kind of "
               "cursor operation, succeeded\n";
}

// Another program holding the database locked, through a connection of its own.
class Lock {
 public:
  Lock(const fs::path& file, const char* how) {
    sqlite3_open_v2(Utf8(file).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    EXPECT_EQ(sqlite3_exec(db_, how, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~Lock() { Release(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(Busy, AWriteThatMeetsALockIsReportedBusyAfterTheTimeout) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, NumberedEntries(5));
  constexpr int kTimeoutMs = 300;
  store::ConnectionOptions options;
  options.busy_timeout_ms = kTimeoutMs;
  Book book(file, store::adLockPessimistic, options);
  store::Recordset& c = book.cursor;
  const Fields fields = {"phon"};
  const Values values = {"0999"};
  const std::string bytes = FileBytes(file);

  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"Update", [&] { c.Update(fields, values); }},
      {"AddNew", [&] { c.AddNew(fields, values); }},
      {"Delete", [&] { c.Delete(); }},
  };
  int reported = 0;
  {
    // A write lock: readers may read, no one else may write.
    Lock lock(file, "BEGIN IMMEDIATE; UPDATE PHON SET phon = phon WHERE 0");
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(what);
      const auto start = std::chrono::steady_clock::now();
      const std::string message = ErrorOf(ErrorKind::Busy, write);
      const auto waited = std::chrono::steady_clock::now() - start;
      EXPECT_NE(message.find(std::string(what) + " failed on '" + Utf8(file) + "'"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("the database is busy in another program"), std::string::npos)
          << message;
      EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs * 9 / 10)) << "it did not wait";
      reported += message.find("busy in another program") != std::string::npos;
    }
    // A new entry begun without values stays pending when it cannot be stored yet.
    c.AddNew();
    ErrorOf(ErrorKind::Busy, [&] { c.Update(fields, values); });
    EXPECT_TRUE(c.IsPendingNew());
    ErrorOf(ErrorKind::Busy, [&] { c.Update(); });
    EXPECT_TRUE(c.IsPendingNew());
    c.Requery();  // reading is allowed under a write lock
    EXPECT_EQ(Walk(c), NumberedEntries(5));
  }
  EXPECT_TRUE(FileBytes(file) == bytes) << "a busy write changed the file";

  // An exclusive lock keeps even readers out: a re-read that must read waits, then fails.
  ExecSql(file, "UPDATE PHON SET ADDERSS = 'moved' WHERE ID = 5");
  {
    Lock lock(file, "BEGIN EXCLUSIVE");
    const std::string message = ErrorOf(ErrorKind::Busy, [&] { c.Requery(); });
    EXPECT_NE(message.find("Requery failed on '"), std::string::npos) << message;
    EXPECT_EQ(Walk(c), NumberedEntries(5)) << "the failed re-read changed the cursor";
  }

  // Once the other program lets go, the same writes succeed.
  c.Requery();
  c.MoveFirst();
  c.Update(fields, values);
  c.AddNew(fields, values);
  c.MoveFirst();
  c.Delete();
  EXPECT_EQ(ReadPhoneBook(file).size(), 5u);
  EXPECT_EQ(Walk(c), ReadPhoneBook(file));
  std::cout << "FIGURE busy-reported: " << reported << " of " << writes.size()
            << " writes meeting another program's lock waited the " << kTimeoutMs
            << " ms busy timeout and were reported as \"the database is busy in another "
               "program\"; the file was unchanged\n";
}

}  // namespace
}  // namespace qalvenor::testing
