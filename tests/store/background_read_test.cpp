// The cursor's read of the table behind its first entry: Open returns on the first entry, every
// other call waits for the rest, writes start only once the read has ended, and a read that
// breaks off fails the call that waits for it.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "store/error.h"
#include "tests/store/book.h"
#include "tests/store/read_gate_vfs.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::ErrorKind;

// More entries than Open reads before it returns, spread over a few hundred pages.
constexpr int kEntries = 20000;

class BackgroundReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entries_ = NumberedEntries(kEntries);
    CreatePhoneBook(file_, entries_);
    // The reads a whole Open makes: stopping half as many stops it well behind the first entry.
    gate_.Count();
    {
      Book whole(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
      whole.cursor.FinishReading();
    }
    half_ = gate_.Reads() / 2;
    ASSERT_GT(half_, 20) << "the table is too small to be read in the background";
  }
  void TearDown() override { gate_.Release(); }

  // Opens the file with its read held half way, as a large table is still being read when Open
  // returns. A read that is not held within a few seconds means Open read the whole table.
  std::unique_ptr<Book> OpenHeld() {
    gate_.Hold(half_);
    auto book =
        std::make_unique<Book>(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
    EXPECT_TRUE(gate_.WaitUntilHeld(5s)) << "the table's read never reached the held page";
    EXPECT_TRUE(book->cursor.IsReading());
    return book;
  }

  // Lets the held read go on after a while, from another thread; `released` tells when.
  std::thread ReleaseLater(std::atomic<bool>& released) {
    return std::thread([this, &released] {
      std::this_thread::sleep_for(150ms);
      released = true;
      gate_.Release();
    });
  }

  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
  std::vector<Entry> entries_;
  ReadGate& gate_ = ReadGate::Instance();
  int half_ = 0;
};

TEST_F(BackgroundReadTest, OpenReturnsOnTheFirstEntryWhileTheRestIsRead) {
  const std::unique_ptr<Book> book = OpenHeld();
  store::Recordset& c = book->cursor;
  // What start-up shows needs the first entry only, and none of it waits.
  EXPECT_FALSE(c.Eof());
  EXPECT_EQ(Current(c), entries_.front());
  EXPECT_EQ(c.CurrentRowId(), 1);
  c.MoveFirst();
  EXPECT_EQ(Current(c), entries_.front());
  EXPECT_TRUE(c.IsReading());

  gate_.Release();
  EXPECT_EQ(Walk(c), entries_);
  EXPECT_FALSE(c.IsReading());
}

// Each call that needs more than the first entry waits for the read and gives what a cursor that
// had read the whole table gives.
TEST_F(BackgroundReadTest, CallsBeyondTheFirstEntryWaitForTheWholeTable) {
  const std::string last = *entries_.back().name;
  const struct {
    const char* what;
    std::function<void(store::Recordset&)> call;
    std::function<void(store::Recordset&)> check;
  } kCases[] = {
      {"MoveLast", [](store::Recordset& c) { c.MoveLast(); },
       [&](store::Recordset& c) { EXPECT_EQ(Current(c), entries_.back()); }},
      {"MoveNext", [](store::Recordset& c) { c.MoveNext(); },
       [&](store::Recordset& c) { EXPECT_EQ(Current(c), entries_[1]); }},
      {"RecordCount",
       [](store::Recordset& c) { EXPECT_EQ(c.RecordCount(), static_cast<std::size_t>(kEntries)); },
       [](store::Recordset&) {}},
      {"the name search, the last name",
       [&](store::Recordset& c) { EXPECT_TRUE(c.FindForward(c.GetFields().Item("Name"), last)); },
       [&](store::Recordset& c) { EXPECT_EQ(Current(c), entries_.back()); }},
      {"the name search, a missing name",
       [](store::Recordset& c) {
         EXPECT_FALSE(c.FindForward(c.GetFields().Item("Name"), "entry 20000"));
       },
       [](store::Recordset& c) { EXPECT_TRUE(c.Eof()); }},
      {"MovePrevious on the first entry",
       [](store::Recordset& c) { ErrorOf(ErrorKind::AtFirstEntry, [&] { c.MovePrevious(); }); },
       [&](store::Recordset& c) { EXPECT_EQ(Current(c), entries_.front()); }},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    const std::unique_ptr<Book> book = OpenHeld();
    std::atomic<bool> released = false;
    std::thread releaser = ReleaseLater(released);
    test.call(book->cursor);
    EXPECT_TRUE(released) << "the call returned before the table was read";
    releaser.join();
    test.check(book->cursor);
    EXPECT_FALSE(book->cursor.IsReading());
  }
}

// A search while the table is read looks through the entries read so far: a name among them is
// found at once, and is the entry a search of the whole table finds; a name beyond them, or none,
// waits for the rest, and TryFindForward says so instead of waiting, the cursor staying put.
TEST_F(BackgroundReadTest, ASearchFindsAmongTheEntriesReadSoFarAndWaitsOnlyForTheRest) {
  // Entry 7's name again far behind it: the first in table order wins.
  entries_[15000].name = entries_[7].name;
  fs::remove(file_);
  CreatePhoneBook(file_, entries_);
  const std::unique_ptr<Book> book = OpenHeld();
  store::Recordset& c = book->cursor;
  const store::Field name = c.GetFields().Item("Name");
  for (const int early : {7, 2500, 0}) {
    SCOPED_TRACE("entry " + std::to_string(early));
    c.MoveFirst();
    EXPECT_TRUE(c.FindForward(name, *entries_[static_cast<std::size_t>(early)].name));
    EXPECT_EQ(c.CurrentRowId(), early + 1);
    EXPECT_EQ(Current(c), entries_[static_cast<std::size_t>(early)]);
  }
  // From the entry found the search goes on past it, still among the entries read.
  c.MoveFirst();
  ASSERT_TRUE(c.FindForward(name, *entries_[2500].name));
  EXPECT_EQ(c.TryFindForward(c.GetFields().Item("phon"), *entries_[2500].phone), true);
  EXPECT_EQ(c.CurrentRowId(), 2501);
  EXPECT_TRUE(c.IsReading()) << "a search that found among the entries read waited for the rest";

  // Beyond what is read: no answer yet, and the cursor stays where it stood.
  const std::string late = *entries_[19990].name;
  for (const std::string& text : {late, std::string("missing"), late}) {
    EXPECT_EQ(c.TryFindForward(name, text), std::nullopt) << text;
    EXPECT_EQ(Current(c), entries_[2500]);
  }
  // Asked again as the read goes on, the same search gets its answer.
  c.MoveFirst();
  gate_.Release();
  std::optional<bool> found;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!found && std::chrono::steady_clock::now() < deadline)
    found = c.TryFindForward(name, late);
  EXPECT_EQ(found, true);
  EXPECT_EQ(c.CurrentRowId(), 19991);
  // The index found while reading is the entry's place in the whole table.
  c.MovePrevious();
  EXPECT_EQ(Current(c), entries_[19989]);
  c.MoveFirst();
  EXPECT_EQ(c.TryFindForward(name, "missing"), false);
  EXPECT_TRUE(c.Eof());
}

// Found while the table is read, the entry is the cursor's current one for what follows: moves
// from it, and writes, which wait for the read, act on it.
TEST_F(BackgroundReadTest, TheEntryFoundWhileReadingIsTheOneMovesAndWritesActOn) {
  const std::string early = *entries_[300].name;
  const struct {
    const char* what;
    std::function<void(store::Recordset&)> call;
    std::function<void(store::Recordset&)> check;
  } kCases[] = {
      {"MoveNext", [](store::Recordset& c) { c.MoveNext(); },
       [&](store::Recordset& c) { EXPECT_EQ(Current(c), entries_[301]); }},
      {"Delete", [](store::Recordset& c) { c.Delete(); },
       [&](store::Recordset&) {
         std::vector<Entry> left = entries_;
         left.erase(left.begin() + 300);
         EXPECT_EQ(ReadPhoneBook(file_), left);
       }},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    fs::remove(file_);
    CreatePhoneBook(file_, entries_);
    const std::unique_ptr<Book> book = OpenHeld();
    ASSERT_TRUE(book->cursor.FindForward(book->cursor.GetFields().Item("Name"), early));
    std::atomic<bool> released = false;
    std::thread releaser = ReleaseLater(released);
    test.call(book->cursor);
    EXPECT_TRUE(released) << "the call returned before the table was read";
    releaser.join();
    test.check(book->cursor);
  }
}

// A write made while the table is read would share the reading thread's connection and start a
// transaction inside its read: each waits for the read to end, and stores what it is given.
TEST_F(BackgroundReadTest, WritesWaitForTheReadToEnd) {
  const Fields fields = {"Name", "phon", "ADDERSS"};
  const Values values = {"new", "1", "street"};
  std::vector<Entry> added = entries_;
  added.push_back({"new", "1", "street"});
  std::vector<Entry> edited = entries_;
  edited.front() = {"new", "1", "street"};
  const std::vector<Entry> deleted(entries_.begin() + 1, entries_.end());
  const struct {
    const char* what;
    std::function<void(store::Recordset&)> write;
    const std::vector<Entry>& stored;
  } kCases[] = {
      {"AddNew with values", [&](store::Recordset& c) { c.AddNew(fields, values); }, added},
      {"Update of the first entry", [&](store::Recordset& c) { c.Update(fields, values); }, edited},
      {"Delete of the first entry", [](store::Recordset& c) { c.Delete(); }, deleted},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    fs::remove(file_);
    CreatePhoneBook(file_, entries_);
    const std::unique_ptr<Book> book = OpenHeld();
    std::atomic<bool> released = false;
    std::thread releaser = ReleaseLater(released);
    EXPECT_NO_THROW(test.write(book->cursor));
    EXPECT_TRUE(released) << "the write returned before the table was read";
    releaser.join();
    EXPECT_EQ(ReadPhoneBook(file_), test.stored);
    book->cursor.Requery();
    EXPECT_EQ(Walk(book->cursor), test.stored);
  }
}

// The read breaks off behind the first entry (a disk that fails part way through the file): the
// call that needs the rest fails, and so does every later one, writes included, which write
// nothing.
TEST_F(BackgroundReadTest, AReadThatBreaksOffAfterOpenFailsEveryLaterCall) {
  const std::string before = FileBytes(file_);
  gate_.FailFrom(half_);
  Book book(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
  store::Recordset& c = book.cursor;
  EXPECT_EQ(Current(c), entries_.front());

  const std::string message = ErrorOf(ErrorKind::Io, [&] { c.MoveLast(); });
  EXPECT_NE(message.find("Recordset.Open failed on '" + Utf8(file_) + "'"), std::string::npos)
      << message;
  EXPECT_NE(message.find("after the first"), std::string::npos) << message;
  gate_.Count();

  const Fields fields = {"Name"};
  const Values values = {"written"};
  const std::function<void()> kLaterCalls[] = {
      [&] { c.FinishReading(); },
      [&] { (void)c.RecordCount(); },
      [&] { (void)c.Eof(); },
      [&] { (void)c.GetFields().Item("Name").GetValue(); },
      [&] { c.MoveFirst(); },
      [&] { c.AddNew(fields, values); },
      [&] { c.Update(fields, values); },
      [&] { c.Delete(); },
      [&] { c.Requery(); },
  };
  for (const auto& call : kLaterCalls) {
    EXPECT_EQ(ErrorOf(ErrorKind::Io, call), message);
  }
  EXPECT_TRUE(FileBytes(file_) == before) << "a cursor whose read broke off wrote to the file";
}

// A Requery after another program's write reads the table again the same way; where that read
// breaks off, the call that needs it fails once, and the cursor keeps the entries it had.
TEST_F(BackgroundReadTest, ARequeryThatBreaksOffKeepsTheEntriesItHad) {
  Book book(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
  store::Recordset& c = book.cursor;
  c.FinishReading();
  ExecSql(file_, "UPDATE PHON SET phon = 'changed' WHERE ID = 2");

  gate_.FailFrom(half_);
  c.Requery();
  EXPECT_EQ(Current(c), entries_.front());
  const std::string message = ErrorOf(ErrorKind::Io, [&] { c.MoveNext(); });
  EXPECT_NE(message.find("Requery failed on '" + Utf8(file_) + "'"), std::string::npos) << message;
  gate_.Count();
  EXPECT_EQ(Walk(c), entries_);

  // Read again whole, the change is there.
  c.Requery();
  std::vector<Entry> changed = entries_;
  changed[1].phone = "changed";
  EXPECT_EQ(Walk(c), changed);
}

// A Requery while another's read is still under way keeps the cursor on the entry it stands on,
// the first of the table being read, not on the entry at that place before.
TEST_F(BackgroundReadTest, ARequeryDuringARequerysReadKeepsTheEntryItStandsOn) {
  Book book(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
  store::Recordset& c = book.cursor;
  c.MoveLast();
  c.MoveNext();
  ASSERT_TRUE(c.Eof());
  // Another program puts an entry before all others.
  ExecSql(file_, "INSERT INTO PHON(ID, Name) VALUES(0, 'first now')");
  gate_.Hold(half_);
  c.Requery();
  ASSERT_TRUE(gate_.WaitUntilHeld(5s));
  EXPECT_EQ(c.CurrentRowId(), 0);
  std::atomic<bool> released = false;
  std::thread releaser = ReleaseLater(released);
  c.Requery();
  releaser.join();
  EXPECT_EQ(c.CurrentRowId(), 0);
  EXPECT_EQ(*c.GetFields().Item("Name").GetValue(), "first now");
}

// A Requery after another program's write stands on the current entry as now stored at once,
// while the table is read behind it; where that entry has gone, on the first entry. Once the
// table is read, the cursor moves on from that entry's place in it.
TEST_F(BackgroundReadTest, ARequeryStandsOnTheCurrentEntryAsStoredWithoutWaitingForTheRead) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the current entry deleted" : "the current entry changed");
    fs::remove(file_);
    CreatePhoneBook(file_, entries_);
    Book book(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
    store::Recordset& c = book.cursor;
    c.MoveLast();
    c.MovePrevious();
    ASSERT_EQ(c.CurrentRowId(), kEntries - 1);
    ExecSql(file_, deleted ? "DELETE FROM PHON WHERE ID = 19999"
                           : "UPDATE PHON SET phon = 'changed' WHERE ID = 19999");
    gate_.Hold(half_);
    c.Requery();
    ASSERT_TRUE(gate_.WaitUntilHeld(5s));
    Entry expected = deleted ? entries_.front() : entries_[19998];
    if (!deleted) expected.phone = "changed";
    EXPECT_EQ(Current(c), expected);
    EXPECT_EQ(c.CurrentRowId(), deleted ? 1 : 19999);
    EXPECT_TRUE(c.IsReading());
    // A search cannot start from an entry whose place is not read yet.
    if (!deleted) {
      EXPECT_EQ(c.TryFindForward(c.GetFields().Item("Name"), *entries_[3].name), std::nullopt);
    }
    gate_.Release();
    c.MoveNext();
    EXPECT_EQ(Current(c), deleted ? entries_[1] : entries_[19999]);
  }
}

TEST_F(BackgroundReadTest, TheEndOfTheReadIsNoticedOnceWhetherItWentWellOrNot) {
  for (const bool breaks : {false, true}) {
    SCOPED_TRACE(breaks ? "a read that breaks off" : "a read that ends well");
    if (breaks) gate_.FailFrom(half_);
    std::atomic<int> notices = 0;
    std::promise<void> noticed;
    Book book(file_, store::adLockPessimistic, ThroughFileLayer(ReadGate::kName));
    book.cursor.OnReadEnd([&] {
      if (++notices == 1) noticed.set_value();
    });
    ASSERT_EQ(noticed.get_future().wait_for(10s), std::future_status::ready);
    if (breaks) {
      ErrorOf(ErrorKind::Io, [&] { book.cursor.FinishReading(); });
    } else {
      EXPECT_NO_THROW(book.cursor.FinishReading());
    }
    gate_.Count();
    // Asked once the read is over, the notice comes at once.
    book.cursor.OnReadEnd([&] { ++notices; });
    EXPECT_EQ(notices, 2);
  }
}

// A cursor closed while it reads stops the read and waits for it, and notices nothing: what
// would be told of it may be gone too.
TEST_F(BackgroundReadTest, ACursorClosedWhileReadingStopsTheRead) {
  std::unique_ptr<Book> book = OpenHeld();
  std::atomic<int> notices = 0;
  book->cursor.OnReadEnd([&] { ++notices; });
  std::atomic<bool> released = false;
  std::thread releaser = ReleaseLater(released);
  book.reset();
  releaser.join();
  EXPECT_EQ(notices, 0);
  // The read's transaction has ended: another program writes at once.
  EXPECT_NO_THROW(ExecSql(file_, "DELETE FROM PHON WHERE ID = 1"));
}

// Whatever the table's size around the entries read before Open returns, the cursor holds every
// entry in table order, and the name search finds by the fingerprints made behind the first.
TEST(BackgroundReadSizes, EveryEntryIsReadInOrderAndFound) {
  for (const int count : {0, 1, 999, 1000, 1001, 1002, 5000}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    TempDir dir;
    const std::vector<Entry> entries = NumberedEntries(count);
    CreatePhoneBook(dir / "db1.mdb", entries);
    Book book(dir / "db1.mdb");
    EXPECT_EQ(Walk(book.cursor), entries);
    if (count == 0) continue;
    const store::Field name = book.cursor.GetFields().Item("Name");
    for (const int at : {0, count / 2, count - 1}) {
      book.cursor.MoveFirst();
      EXPECT_TRUE(book.cursor.FindForward(name, *entries[static_cast<std::size_t>(at)].name));
      EXPECT_EQ(book.cursor.CurrentRowId(), at + 1);
    }
    book.cursor.MoveFirst();
    EXPECT_FALSE(book.cursor.FindForward(name, "entry"));
  }
}

}  // namespace
}  // namespace qalvenor::testing
