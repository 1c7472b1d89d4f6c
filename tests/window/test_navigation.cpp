// First, Next, Previous and Last: the cursor moves, and the record tab shows the entry at it.
#include <QTest>

#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

// Runs the four navigation commands from different starting points and checks the texts on the
// record tab, the row identity at the cursor and the stored rows. A data row names a fixture, the
// steps that bring the cursor into position, and the command under test. Run carries out both the
// steps and the command on a new harness, calling the form's handlers directly. Two further tests
// cover a round trip and the real buttons.
std::vector<Entry> Fixture(const QString& name) {
  // Expected cursor numbers are the positions in this list counted from 1, so reordering the
  // entries breaks the data rows. The two nulls sit in different columns.
  if (name == "four") {
    return {{"أحمد", "0911", "دمشق"},
            {"سارة", std::nullopt, "حلب"},
            {"محمد", "0933", std::nullopt},
            {"ليلى", "0944", "حمص"}};
  }
  if (name == "one") return {{"أحمد", "0911", "دمشق"}};
  // Names other than the two above give no entries, which is how the "empty" fixture works.
  return {};
}

// A step name that matches none of these does nothing, so a misspelt step would silently be
// skipped.
void Run(FormHarness& harness, const QString& step) {
  window::Form1& form = harness.form();
  if (step == "first") form.CMFRIST_Click();
  if (step == "next") form.CMNEXT_Click();
  if (step == "previous") form.CMPRIV_Click();
  if (step == "last") form.CMLAST_Click();
  // Past the last entry, where a search that found nothing leaves the cursor.
  if (step == "past-end") {
    // Moves the recordset itself without calling a form handler. On an empty table Eof holds at
    // once and the loop does not run.
    store::Recordset& cursor = harness.Cursor();
    while (!cursor.Eof()) cursor.MoveNext();
  }
  // These texts match no fixture entry, so finding them afterwards shows that the boxes were not
  // refilled.
  if (step == "type") harness.TypeIntoRecordTab({"مكتوب", "1", "2"});
}

}  // namespace

// Qt Test pairs the slot ending in _data with the test of the same name and runs that test once
// for each row.
class NavigationTest : public QObject {
  Q_OBJECT

 private slots:
  void each_command_shows_the_entry_it_reaches_data();
  void each_command_shows_the_entry_it_reaches();
  void previous_then_next_comes_back();
  void buttons_run_their_commands();
};

void NavigationTest::each_command_shows_the_entry_it_reaches_data() {
  QTest::addColumn<QString>("fixture");
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QStringList>("shown");
  QTest::addColumn<int>("cursor");  // row identity at the cursor; 0 past the last entry

  const QStringList ahmad = {"أحمد", "0911", "دمشق"};
  const QStringList sara = {"سارة", "", "حلب"};  // a null phone shows empty
  const QStringList mohammad = {"محمد", "0933", ""};
  const QStringList layla = {"ليلى", "0944", "حمص"};
  const QStringList typed = {"مكتوب", "1", "2"};

  QTest::newRow("next from the first") << "four" << QStringList{} << "next" << sara << 2;
  // The form opens on entry 1, the step before goes to 2, and the command under test reaches 3.
  QTest::newRow("next from the middle") << "four" << QStringList{"next"} << "next" << mohammad << 3;
  // With nothing after entry 4, Next ends on the last entry and not past it.
  QTest::newRow("next from the last") << "four" << QStringList{"last"} << "next" << layla << 4;
  QTest::newRow("next from past the end")
      << "four" << QStringList{"first", "past-end"} << "next" << layla << 4;
  QTest::newRow("previous from the middle")
      << "four" << QStringList{"next", "next"} << "previous" << sara << 2;
  QTest::newRow("previous from the first")
      << "four" << QStringList{"next", "first"} << "previous" << ahmad << 1;
  // One step back from past the end is the last entry, not the one before it.
  QTest::newRow("previous from past the end")
      << "four" << QStringList{"past-end"} << "previous" << layla << 4;
  QTest::newRow("first") << "four" << QStringList{"last"} << "first" << ahmad << 1;
  QTest::newRow("first after previous")
      << "four" << QStringList{"last", "previous"} << "first" << ahmad << 1;
  QTest::newRow("last") << "four" << QStringList{} << "last" << layla << 4;
  QTest::newRow("last from past the end")
      << "four" << QStringList{"past-end"} << "last" << layla << 4;
  QTest::newRow("one entry: next") << "one" << QStringList{} << "next" << ahmad << 1;
  QTest::newRow("one entry: previous") << "one" << QStringList{} << "previous" << ahmad << 1;
  QTest::newRow("one entry: first") << "one" << QStringList{"past-end"} << "first" << ahmad << 1;
  QTest::newRow("one entry: last") << "one" << QStringList{} << "last" << ahmad << 1;
  // On an empty table nothing is shown and nothing reported: what is in the boxes stays.
  for (const char* command : {"first", "next", "previous", "last"}) {
    QTest::newRow(qPrintable(QStringLiteral("empty table: %1").arg(QLatin1String(command))))
        << "empty" << QStringList{"type"} << command << typed << 0;
  }
  // A failed move at the first entry leaves the typed texts too: nothing is redisplayed.
  QTest::newRow("previous from the first keeps typing")
      << "four" << QStringList{"type"} << "previous" << typed << 1;
}

void NavigationTest::each_command_shows_the_entry_it_reaches() {
  QFETCH(QString, fixture);
  QFETCH(QStringList, before);
  QFETCH(QString, command);
  QFETCH(QStringList, shown);
  QFETCH(int, cursor);
  FormHarness harness(Fixture(fixture));
  for (const QString& step : before) Run(harness, step);
  Run(harness, command);
  QCOMPARE(harness.RecordTab(), (Shown{shown[0], shown[1], shown[2]}));
  // Zero stands for no current entry, since the identities start at 1.
  const std::optional<std::int64_t> expected =
      cursor == 0 ? std::nullopt : std::optional<std::int64_t>(cursor);
  QCOMPARE(harness.CursorEntry(), expected);
  QCOMPARE(harness.SearchTab(), Shown{});
  // Reading the whole table back shows that moving writes nothing, not even texts typed into the
  // record tab beforehand.
  QCOMPARE(harness.Stored(), Fixture(fixture));
}

void NavigationTest::previous_then_next_comes_back() {
  FormHarness harness(Fixture("four"));
  harness.form().CMNEXT_Click();
  harness.form().CMNEXT_Click();
  const Shown third = harness.RecordTab();
  harness.form().CMPRIV_Click();
  harness.form().CMNEXT_Click();
  QCOMPARE(harness.RecordTab(), third);
  // The cursor goes 1, 2, 3, 2, 3. The identity is checked as well as the texts, so stale boxes
  // alone cannot pass.
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(3));
}

void NavigationTest::buttons_run_their_commands() {
  FormHarness harness(Fixture("four"));
  harness.form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&harness.form()));
  // Starting from entry 1, the presses lead to 4, 3, 1 and 2. At each stop the other three
  // commands would end on a different entry, so a button wired to the wrong one fails.
  const std::pair<const char*, std::int64_t> presses[] = {
      {"CMLAST", 4}, {"CMPRIV", 3}, {"CMFRIST", 1}, {"CMNEXT", 2}};
  for (const auto& [button, entry] : presses) {
    QTest::mouseClick(harness.Button(button), Qt::LeftButton);
    QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(entry));
    // Identities count from 1 and the fixture's positions from 0, hence the subtraction.
    QCOMPARE(harness.RecordTab().name,
             Q(Fixture("four")[static_cast<std::size_t>(entry - 1)].name));
  }
}

QALVENOR_WINDOW_SUITE(NavigationTest, "navigation");
#include "test_navigation.moc"
