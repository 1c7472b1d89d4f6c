// What a screen reader gets from the window beyond what it shows: the boxes' text attributes as
// one run over the whole text, and the words said after a search or a command.
#include <QAccessible>
#include <QTest>

#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/announcement.h"

using namespace qalvenor;
using namespace qalvenor::testing;

// Qt Test calls a slot once per row built by the slot of the same name ending in _data, so a new
// case is a new row and the checks stay as they are.
class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void a_box_has_one_attribute_run_over_its_whole_text_data();
  void a_box_has_one_attribute_run_over_its_whole_text();
  void what_is_said_after_a_search_or_a_command_data();
  void what_is_said_after_a_search_or_a_command();
};

void AccessibilityTest::a_box_has_one_attribute_run_over_its_whole_text_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("text");
  QTest::newRow("a phone") << "txtPHON"
                           << "0551234871";
  QTest::newRow("an Arabic name") << "txtNAME"
                                  << "محمد عبد الله القحطاني";
  // The empty text has length 0, so the run expected for it is 0 to 0.
  QTest::newRow("an empty box") << "TXTAD"
                                << "";
}

void AccessibilityTest::a_box_has_one_attribute_run_over_its_whole_text() {
  QFETCH(QString, box);
  QFETCH(QString, text);
  FormHarness harness({});
  QLineEdit* edit = harness.Box(qPrintable(box));
  edit->setText(text);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
  QVERIFY(accessible != nullptr);
  QAccessibleTextInterface* textual = accessible->textInterface();
  QVERIFY(textual != nullptr);
  QVERIFY(accessible->editableTextInterface() != nullptr);
  QCOMPARE(accessible->role(), QAccessible::EditableText);
  QCOMPARE(accessible->text(QAccessible::Value), text);
  // QString counts UTF-16 units, and the offsets below are in the same unit.
  const int length = static_cast<int>(text.size());
  QCOMPARE(textual->characterCount(), length);
  QCOMPARE(textual->text(0, length), text);
  // For the phone the offsets are 0, 5, 9 and 10, the last being the place after the final
  // character. For an empty text std::max turns -1 into 0, so the four offsets are 0.
  for (const int offset : {0, length / 2, std::max(0, length - 1), length}) {
    // Starting from -1 makes an attributes() call that leaves the bounds unset fail, even for the
    // empty box, where 0 and 0 are expected.
    int start = -1, end = -1;
    textual->attributes(offset, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, length);
  }
}

// The announcements are computed while the rows are built, so the test slot has nothing left to do
// but compare two strings.
void AccessibilityTest::what_is_said_after_a_search_or_a_command_data() {
  QTest::addColumn<QString>("said");
  QTest::addColumn<QString>("expected");
  const window::EntryTexts entry{QStringLiteral("سارة"), QStringLiteral("0911"),
                                 QStringLiteral("حلب")};
  const window::EntryTexts noAddress{QStringLiteral("سارة"), QStringLiteral("0911"), QString()};
  const window::EntryTexts noName{QString(), QStringLiteral("0966"), QStringLiteral("حمص")};
  using window::EditCommand;
  QTest::newRow("a match: its phone and address")
      << window::SearchAnswer(entry.name, entry) << "الهاتف 0911، العنوان حلب";
  QTest::newRow("a match without an address")
      << window::SearchAnswer(entry.name, noAddress) << "الهاتف 0911، العنوان فارغ";
  QTest::newRow("a miss") << window::SearchAnswer(QStringLiteral("زيد"), std::nullopt)
                          << "لا يوجد سجل بهذا الاسم.";
  // With std::nullopt as the answer, the searched text decides: "زيد" gives the sentence for a
  // miss, an empty one gives silence.
  QTest::newRow("an emptied search box says nothing")
      << window::SearchAnswer(QString(), std::nullopt) << "";
  // No command means a plain move, so no sentence about a finished command precedes the name.
  QTest::newRow("a move: the name, then the phone")
      << window::CommandOutcome(std::nullopt, entry) << "سارة، الهاتف 0911";
  QTest::newRow("a move to an entry without a name")
      << window::CommandOutcome(std::nullopt, noName) << "الاسم فارغ، الهاتف 0966";
  QTest::newRow("an entry added") << window::CommandOutcome(EditCommand::Add, entry)
                                  << "تمت إضافة السجل. سارة، الهاتف 0911";
  // Texts that are empty throughout stand for no entry, which is worded differently from noName,
  // where a phone is still there to be said.
  QTest::newRow("the last entry deleted")
      << window::CommandOutcome(EditCommand::Delete, window::EntryTexts{})
      << "تم حذف السجل. لا يوجد سجل.";
}

void AccessibilityTest::what_is_said_after_a_search_or_a_command() {
  QFETCH(QString, said);
  QFETCH(QString, expected);
  QCOMPARE(said, expected);
}

QALVENOR_WINDOW_SUITE(AccessibilityTest, "accessibility");
#include "test_accessibility.moc"
