// The window's reports when another computer holds the phone book: refused after waiting, or the
// hold lost while writing. Each names the computer, since when in this computer's local time, and
// what happens next. The lock files are written as another computer's hold leaves them.

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "resources/messages.h"
#include "store/connection_options.h"
#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/hold_words.h"
#include "window/qt_text.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

namespace fs = std::filesystem;
namespace r = qalvenor::resources;

std::vector<Entry> TwoEntries() {
  return {{"أحمد", "0911", "دمشق"}, {"سارة", "0922", "حلب"}};
}

// A time as a holder's lock file gives it: "2026-12-25 09:30 UTC".
std::string LockTime(const QDateTime& at) {
  return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")).toStdString();
}

// A lock file as another computer's hold leaves it; `count` changes with each renewal.
void WriteForeignLock(const fs::path& lock, const std::string& host, const QDateTime& since,
                      int count) {
  std::string content = "qalvenor phone book hold\nhost=" + host + "\npid=4242\nsince=" +
                        LockTime(since) + "\ntoken=0123456789abcdef0123456789abcdef\ncount=" +
                        std::to_string(count) + "\n";
  content.resize(255, ' ');
  content += '\n';
  WriteInPlace(lock, content);
}

fs::path LockOf(const fs::path& file) {
  return fs::path(file.string() + ".lock");
}

bool GoneSoon(const fs::path& path) {
  return QTest::qWaitFor([&] { return !fs::exists(path); }, 5000);
}

// The local time that `text` gives as "HH:mm:ss", on today's date.
QDateTime TodayAt(const QString& text) {
  return QDateTime(QDate::currentDate(), QTime::fromString(text, QStringLiteral("HH:mm:ss")));
}

}  // namespace

class SharedHoldTest : public QObject {
  Q_OBJECT
 private slots:
  void moments_are_local_times_with_the_day_when_not_today();
  void a_command_refused_after_waiting_names_the_computer_since_when_and_when_it_is_free();
  void a_hold_lost_while_writing_says_what_became_of_it_data();
  void a_hold_lost_while_writing_says_what_became_of_it();
};

void SharedHoldTest::moments_are_local_times_with_the_day_when_not_today() {
  const QDateTime now(QDate(2026, 12, 25), QTime(16, 50, 12));
  const QDateTime morning(QDate(2026, 12, 25), QTime(9, 5, 40));
  const QDateTime yesterday(QDate(2026, 12, 24), QTime(23, 59, 0));
  QCOMPARE(window::AtLocalTime(morning.toSecsSinceEpoch(), false, now),
           Message(r::kAtTime).arg(QStringLiteral("09:05")));
  QCOMPARE(window::AtLocalTime(now.toSecsSinceEpoch() + 25, true, now),
           Message(r::kAtTime).arg(QStringLiteral("16:50:37")));
  QCOMPARE(window::AtLocalTime(yesterday.toSecsSinceEpoch(), false, now),
           Message(r::kAtTimeOnDay).arg(QStringLiteral("23:59"), QStringLiteral("24/12/2026")));
}

// With a short stale time, so that the wait gives up within seconds; the other computer renews its
// hold all along, from yesterday on.
void SharedHoldTest::a_command_refused_after_waiting_names_the_computer_since_when_and_when_it_is_free() {
  constexpr int kStaleMs = 400;
  store::ConnectionOptions options;
  options.stale_hold_ms = kStaleMs;
  options.busy_timeout_ms = 300;
  FormHarness harness(TwoEntries(), [](const fs::path&) {}, std::move(options));
  const fs::path lock = LockOf(harness.file());
  QVERIFY2(GoneSoon(lock), "the window kept its hold after start-up");
  const QDateTime since = QDateTime::currentDateTime().addDays(-1);
  std::atomic<bool> stop{false};
  std::thread renewing([&] {
    for (int count = 0; !stop; ++count) {
      WriteForeignLock(lock, "pc-far", since, count);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  harness.TypeIntoRecordTab({QStringLiteral("نور"), QStringLiteral("0999"), QStringLiteral("حمص")});
  harness.form().CMADD_Click();
  const QDateTime refused = QDateTime::currentDateTime();
  stop = true;
  renewing.join();
  fs::remove(lock);

  QCOMPARE(harness.reports().size(), std::size_t{1});
  const window::Report& report = harness.reports().front();
  QCOMPARE(report.headline, Message(r::kAddFailed));
  const QString sinceWords =
      Message(r::kAtTimeOnDay)
          .arg(since.toString(QStringLiteral("HH:mm")), since.toString(QStringLiteral("dd/MM/yyyy")));
  const QString held = Message(r::kBecauseBusyOnComputerSince).arg(QStringLiteral("pc-far"), sinceWords);
  const QString freeAt = Message(r::kHoldFreeAt);
  const QString freeAtStart = freeAt.left(freeAt.indexOf(QStringLiteral("%1")));
  QVERIFY2(report.reason.startsWith(held + QLatin1Char(' ') + freeAtStart), qPrintable(report.reason));
  QVERIFY(report.reason.endsWith(Message(r::kTryAgainSoon)));
  // When it can be taken over: soon after the refusal, by this computer's clock.
  const QRegularExpressionMatch time =
      QRegularExpression(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)")).match(report.reason);
  QVERIFY2(time.hasMatch(), qPrintable(report.reason));
  const QDateTime free = TodayAt(time.captured(1));
  if (free.time() > refused.time()) {  // unless the day turned meanwhile
    QVERIFY2(free.secsTo(refused) <= 1 && refused.secsTo(free) <= kStaleMs / 1000 + 3,
             qPrintable(time.captured(1) + QStringLiteral(" against ") + refused.toString()));
  }
  QCOMPARE(report.advice, Message(r::kTypedTextsKept));
  QVERIFY2(report.detail.contains(QStringLiteral("'pc-far' since ")), qPrintable(report.detail));
  QCOMPARE(harness.Stored(), TwoEntries());
}

void SharedHoldTest::a_hold_lost_while_writing_says_what_became_of_it_data() {
  QTest::addColumn<QString>("lockFile");  // what another hand does to the lock file
  QTest::addColumn<QString>("reason");    // empty: taken over, named with since when
  QTest::newRow("taken over") << "taken over" << QString();
  QTest::newRow("removed") << "removed" << Message(r::kBecauseLockRemoved);
  QTest::newRow("emptied") << "emptied" << Message(r::kBecauseLockEmptied);
  QTest::newRow("garbled") << "garbled" << Message(r::kBecauseLockOverwritten);
}

// The window keeps its hold for a moment after start-up, and writes inside it; the lock file is
// changed by hand meanwhile, before the renewal can notice.
void SharedHoldTest::a_hold_lost_while_writing_says_what_became_of_it() {
  QFETCH(QString, lockFile);
  QFETCH(QString, reason);
  FormHarness harness(TwoEntries());
  const fs::path lock = LockOf(harness.file());
  QVERIFY2(fs::exists(lock), "the window's hold was not kept after start-up");
  if (lockFile == QStringLiteral("taken over")) {
    const QDateTime since = QDateTime::currentDateTime();
    WriteForeignLock(lock, "pc-thief", since, 0);
    reason = Message(r::kBecauseHeldElsewhereSince)
                 .arg(QStringLiteral("pc-thief"),
                      Message(r::kAtTime).arg(since.toString(QStringLiteral("HH:mm"))));
  } else if (lockFile == QStringLiteral("removed")) {
    fs::remove(lock);
  } else {
    std::ofstream(lock, std::ios::binary | std::ios::trunc)
        << (lockFile == QStringLiteral("garbled") ? "not a lock file\n" : "");
  }
  harness.Box("txtPHON")->setText(QStringLiteral("0912"));
  harness.form().CMUP_Click();
  QCOMPARE(harness.reports().size(), std::size_t{1});
  const window::Report& report = harness.reports().front();
  QCOMPARE(report.headline, Message(r::kEditFailed));
  QCOMPARE(report.reason, reason + QLatin1Char(' ') + Message(r::kPressRefreshAndRetry));
  QCOMPARE(harness.Stored(), TwoEntries());
}

QALVENOR_WINDOW_SUITE(SharedHoldTest, "shared_hold");
#include "test_shared_hold.moc"
