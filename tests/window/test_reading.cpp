// The window while the phone book is still being read behind it: a search answers from the
// entries read so far, and whatever needs the rest waits for it without holding up the window.
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tests/store/read_gate_vfs.h"
#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/busy_cursor.h"

using namespace qalvenor;
using namespace qalvenor::testing;
using namespace std::chrono_literals;

namespace {

// More entries than the window reads before it shows, over a few hundred pages.
constexpr int kEntries = 20000;

std::vector<Entry> PhoneBook() {
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back({"name " + n, "0" + n, "street " + n});
  }
  return entries;
}

Shown ShownEntry(const std::vector<Entry>& entries, int index) {
  const Entry& e = entries[static_cast<std::size_t>(index)];
  return {Q(e.name), Q(e.phone), Q(e.address)};
}

// Lets the held read go on when the test ends, however it ends, before the window goes (which
// waits for its read): the gate is shared.
struct ReleaseAtEnd {
  ~ReleaseAtEnd() { ReadGate::Instance().Release(); }
};

}  // namespace

class ReadingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void a_name_read_already_shows_at_once_and_a_later_one_once_read();
  void a_new_text_restarts_a_waiting_search();
  void commands_wait_in_order_and_a_second_press_writes_nothing_more();
  void a_window_closed_while_a_write_waits_closes_once_it_is_stored_or_closed_again();
  void a_window_destroyed_while_waiting_stops_the_read();
  void a_refresh_shows_the_entry_as_stored_while_the_table_is_read_again();

 private:
  // A window over the phone book whose read is held half way, as a large one is being read when
  // the window shows.
  std::unique_ptr<FormHarness> OpenHeld();
  // Until nothing waits any more.
  bool WaitedFor(FormHarness& h);

  std::vector<Entry> entries_ = PhoneBook();
  int half_ = 0;
};

void ReadingTest::initTestCase() {
  ReadGate& gate = ReadGate::Instance();
  gate.Count();
  {
    FormHarness whole(
        entries_, [](const std::filesystem::path&) {}, ReadGate::kName);
    whole.Cursor().FinishReading();
  }
  half_ = gate.Reads() / 2;
  QVERIFY2(half_ > 20, "the table is too small to be read in the background");
}

std::unique_ptr<FormHarness> ReadingTest::OpenHeld() {
  ReadGate& gate = ReadGate::Instance();
  gate.Hold(half_);
  auto h = std::make_unique<FormHarness>(
      entries_, [](const std::filesystem::path&) {}, ReadGate::kName);
  if (!gate.WaitUntilHeld(5s)) qWarning("the read never reached the held page");
  return h;
}

bool ReadingTest::WaitedFor(FormHarness& h) {
  return QTest::qWaitFor([&] { return !h.Cursor().IsReading() && !window::BusyCursor::Shown(); },
                         10000);
}

void ReadingTest::a_name_read_already_shows_at_once_and_a_later_one_once_read() {
  const std::unique_ptr<FormHarness> h = OpenHeld();
  const ReleaseAtEnd release;
  h->Search(QStringLiteral("name 42"));
  QCOMPARE(h->SearchTab(), ShownEntry(entries_, 42));
  QVERIFY(h->Cursor().IsReading());
  QVERIFY(!window::BusyCursor::Shown());

  // Not read yet: nothing beside it, the busy cursor, and a window that goes on answering.
  h->Search(QStringLiteral("name 19990"));
  QCOMPARE(h->SearchTab(), (Shown{QStringLiteral("name 19990"), {}, {}}));
  QVERIFY(window::BusyCursor::Shown());
  QTest::qWait(50);
  QCOMPARE(h->SearchTab().phone, QString());

  ReadGate::Instance().Release();
  QVERIFY(WaitedFor(*h));
  QCOMPARE(h->SearchTab(), ShownEntry(entries_, 19990));
  QCOMPARE(h->CursorEntry(), std::optional<std::int64_t>(19991));

  // A missing name, once read, finds nothing and the cursor stands past the last entry.
  h->Search(QStringLiteral("nobody"));
  QCOMPARE(h->SearchTab(), (Shown{QStringLiteral("nobody"), {}, {}}));
  QCOMPARE(h->CursorEntry(), std::nullopt);
}

void ReadingTest::a_new_text_restarts_a_waiting_search() {
  const std::unique_ptr<FormHarness> h = OpenHeld();
  const ReleaseAtEnd release;
  h->Search(QStringLiteral("name 19990"));
  QVERIFY(window::BusyCursor::Shown());
  // The text changes while the search waits: the new one's answer shows at once, and the earlier
  // text's answer never shows.
  h->Search(QStringLiteral("name 7"));
  QCOMPARE(h->SearchTab(), ShownEntry(entries_, 7));
  QVERIFY(!window::BusyCursor::Shown());
  ReadGate::Instance().Release();
  QVERIFY(WaitedFor(*h));
  QTest::qWait(30);
  QCOMPARE(h->SearchTab(), ShownEntry(entries_, 7));
  QCOMPARE(h->RecordTab(), ShownEntry(entries_, 7));
}

void ReadingTest::commands_wait_in_order_and_a_second_press_writes_nothing_more() {
  const std::unique_ptr<FormHarness> h = OpenHeld();
  const ReleaseAtEnd release;
  // Found among the entries read, then deleted: the Delete acts on the entry found, once the
  // phone book is read, and only once however often it is pressed.
  h->Search(QStringLiteral("name 300"));
  h->Click("CMDEL");
  h->Click("CMDEL");
  // A search typed after it waits behind it.
  h->Search(QStringLiteral("name 301"));
  QCOMPARE(h->SearchTab().phone, QString());
  QVERIFY(window::BusyCursor::Shown());
  QCOMPARE(h->Stored(), entries_);

  ReadGate::Instance().Release();
  QVERIFY(WaitedFor(*h));
  std::vector<Entry> left = entries_;
  left.erase(left.begin() + 300);
  QCOMPARE(h->Stored(), left);
  QCOMPARE(h->SearchTab(), ShownEntry(entries_, 301));
  QVERIFY(h->reports().empty());

  h->Click("CMLAST");
  QCOMPARE(h->RecordTab(), ShownEntry(entries_, kEntries - 1));
}

void ReadingTest::a_window_closed_while_a_write_waits_closes_once_it_is_stored_or_closed_again() {
  const std::unique_ptr<FormHarness> h = OpenHeld();
  const ReleaseAtEnd release;
  h->form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&h->form()));
  h->TypeIntoRecordTab({QStringLiteral("added"), QStringLiteral("1"), QStringLiteral("here")});
  h->Click("CMADD");
  h->form().close();
  QVERIFY(h->form().isVisible());
  ReadGate::Instance().Release();
  QVERIFY(QTest::qWaitFor([&] { return !h->form().isVisible(); }, 10000));
  std::vector<Entry> added = entries_;
  added.push_back({"added", "1", "here"});
  QCOMPARE(h->Stored(), added);

  // Closed twice while a command waits, it closes at once, and the command never runs.
  h->form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&h->form()));
  // On the first entry, the Refresh after another program's write returns on the first entry of
  // its read, and the rest is read behind it.
  h->Click("CMFRIST");
  ExecSql(h->file(), "UPDATE PHON SET phon = 'changed' WHERE ID = 2");
  ReadGate::Instance().Hold(half_);
  h->Click("CMRE");
  QVERIFY(ReadGate::Instance().WaitUntilHeld(5s));
  h->Click("CMLAST");
  h->form().close();
  QVERIFY(h->form().isVisible());
  h->form().close();
  QVERIFY(!h->form().isVisible());
  QVERIFY(!window::BusyCursor::Shown());
}

void ReadingTest::a_window_destroyed_while_waiting_stops_the_read() {
  std::unique_ptr<FormHarness> h = OpenHeld();
  h->Search(QStringLiteral("name 19990"));
  h->Click("CMLAST");
  // The cursor stops its read as it goes, which waits for the held page.
  std::thread releaser([] {
    std::this_thread::sleep_for(100ms);
    ReadGate::Instance().Release();
  });
  h.reset();
  releaser.join();
  QVERIFY(!window::BusyCursor::Shown());
}

void ReadingTest::a_refresh_shows_the_entry_as_stored_while_the_table_is_read_again() {
  FormHarness h(
      entries_, [](const std::filesystem::path&) {}, ReadGate::kName);
  h.Cursor().FinishReading();
  h.Click("CMLAST");
  h.Click("CMPRIV");
  ExecSql(h.file(), "UPDATE PHON SET phon = 'changed' WHERE ID = 19999");
  ReadGate::Instance().Hold(half_);
  const ReleaseAtEnd release;
  // Were the Refresh to wait for the read, this lets it go on after a while, and says so.
  std::atomic<bool> released = false;
  std::promise<void> clicked;
  std::thread releaser([&, returned = clicked.get_future()] {
    if (returned.wait_for(2s) == std::future_status::ready) return;
    released = true;
    ReadGate::Instance().Release();
  });
  h.Click("CMRE");
  const bool waited = released;
  clicked.set_value();
  Shown changed = ShownEntry(entries_, 19998);
  changed.phone = QStringLiteral("changed");
  QCOMPARE(h.RecordTab(), changed);
  releaser.join();
  QVERIFY2(!waited, "the Refresh waited for the table's read");
  QVERIFY(h.reports().empty());
  ReadGate::Instance().Release();
  h.Click("CMNEXT");
  QVERIFY(WaitedFor(h));
  QCOMPARE(h.RecordTab(), ShownEntry(entries_, 19999));
}

QALVENOR_WINDOW_SUITE(ReadingTest, "reading");
#include "test_reading.moc"
