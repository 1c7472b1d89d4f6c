// The name search while typing: exact to the code unit, the first match in table order, and
// never another entry's phone or address beside the typed name.
#include <QSignalSpy>
#include <QTest>

#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

std::vector<Entry> PhoneBook() {
  return {
      {"سارة", "0911", "حلب"},               // 1
      {"سارة خالد", "0922", "دمشق"},         // 2: begins with the name of 1
      {"أحمد", std::nullopt, "حمص"},         // 3: alef with hamza, no phone
      {"احمد", "0944", std::nullopt},        // 4: alef without hamza, no address
      {"Omar", "0955", "Latakia"},           // 5
      {std::nullopt, "0966", "no name"},     // 6
      {"", "0977", "an empty name"},         // 7
      {"سارة", "0988", "the later of two"},  // 8: same name as 1
  };
}

}  // namespace

class SearchTest : public QObject {
  Q_OBJECT

 private slots:
  void finds_only_the_exact_name_data();
  void finds_only_the_exact_name();
  void finds_a_shorter_name_on_the_way_to_a_longer_one();
  void nothing_found_clears_the_previous_result_and_next_shows_the_last_entry();
  void an_empty_table_finds_nothing();
  void a_match_leaves_the_caret_and_undo_history_and_runs_once_per_change();
  void searching_writes_nothing_to_the_file();
};

void SearchTest::finds_only_the_exact_name_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("found");  // row identity of the entry found; 0 when nothing is

  QTest::newRow("exact Arabic name") << "سارة" << 1;
  QTest::newRow("the earlier of two with the same name") << "سارة" << 1;
  QTest::newRow("name with an inner space") << "سارة خالد" << 2;
  QTest::newRow("alef with hamza, null phone") << "أحمد" << 3;
  QTest::newRow("alef without hamza, null address") << "احمد" << 4;
  QTest::newRow("Latin, exact case") << "Omar" << 5;
  QTest::newRow("the empty text finds the empty name, not the null one") << "" << 7;
  QTest::newRow("other case") << "omar" << 0;
  QTest::newRow("leading space") << " سارة" << 0;
  QTest::newRow("trailing space") << "سارة " << 0;
  QTest::newRow("two inner spaces") << "سارة  خالد" << 0;
  QTest::newRow("prefix of a name") << "سار" << 0;
  QTest::newRow("another letter form (haa for taa marbuta)") << "ساره" << 0;
  QTest::newRow("alef madda for alef with hamza") << "آحمد" << 0;
  QTest::newRow("with a diacritic") << "سارَة" << 0;
}

void SearchTest::finds_only_the_exact_name() {
  QFETCH(QString, text);
  QFETCH(int, found);
  FormHarness harness(PhoneBook());
  harness.form().CMLAST_Click();
  // All but the last key: a search that finds nothing leaves the record tab as it was.
  harness.Search(text.chopped(text.isEmpty() ? 0 : 1));
  const Shown recordBefore = harness.RecordTab();
  if (text.isEmpty()) {
    harness.Search(text);
  } else {
    TypeText(harness.Box("TXTN"), text.right(1));
  }
  if (found == 0) {
    QCOMPARE(harness.SearchTab(), (Shown{text, "", ""}));
    QCOMPARE(harness.CursorEntry(), std::nullopt);
    QCOMPARE(harness.RecordTab(), recordBefore);
    return;
  }
  const Entry entry = PhoneBook()[static_cast<std::size_t>(found - 1)];
  const Shown shown{Q(entry.name), Q(entry.phone), Q(entry.address)};
  QCOMPARE(harness.SearchTab(), shown);
  QCOMPARE(harness.RecordTab(), shown);
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(found));
}

void SearchTest::finds_a_shorter_name_on_the_way_to_a_longer_one() {
  FormHarness harness(PhoneBook());
  QLineEdit* box = harness.Box("TXTN");
  const QString longer = QStringLiteral("سارة خالد");
  QList<std::optional<std::int64_t>> cursorAfterEachKey;
  for (const QChar c : longer) {
    TypeText(box, QString(c));
    cursorAfterEachKey << harness.CursorEntry();
  }
  // "سارة" after the fourth key, nothing after the space and "خ", "ا", "ل", the longer at the end.
  QCOMPARE(cursorAfterEachKey.value(3), std::optional<std::int64_t>(1));
  QCOMPARE(cursorAfterEachKey.value(4), std::nullopt);
  QCOMPARE(cursorAfterEachKey.value(7), std::nullopt);
  QCOMPARE(cursorAfterEachKey.last(), std::optional<std::int64_t>(2));
  QCOMPARE(harness.SearchTab(), (Shown{longer, "0922", "دمشق"}));
}

void SearchTest::nothing_found_clears_the_previous_result_and_next_shows_the_last_entry() {
  FormHarness harness(PhoneBook());
  harness.Search(QStringLiteral("سارة"));
  QCOMPARE(harness.SearchTab(), (Shown{"سارة", "0911", "حلب"}));
  // Typing on past the name: Sara's phone and address do not stay beside "سارة خ".
  TypeText(harness.Box("TXTN"), QStringLiteral(" خ"));
  QCOMPARE(harness.SearchTab(), (Shown{"سارة خ", "", ""}));
  QCOMPARE(harness.CursorEntry(), std::nullopt);
  // The record tab keeps the entry it showed; Next goes to the last entry and shows it.
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0911", "حلب"}));
  harness.form().CMNEXT_Click();
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0988", "the later of two"}));
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(8));
  // Clearing the box searches for the empty text; a table without an empty name finds nothing.
  FormHarness noEmptyName({{"سارة", "0911", "حلب"}, {std::nullopt, "0966", "no name"}});
  noEmptyName.Search(QStringLiteral("سارة"));
  noEmptyName.Search(QString());
  QCOMPARE(noEmptyName.SearchTab(), Shown{});
  QCOMPARE(noEmptyName.CursorEntry(), std::nullopt);
}

void SearchTest::an_empty_table_finds_nothing() {
  FormHarness harness({});
  harness.Box("TXTPH")->setText(QStringLiteral("typed"));
  harness.Search(QStringLiteral("سارة"));
  QCOMPARE(harness.SearchTab(), (Shown{"سارة", "", ""}));
  QCOMPARE(harness.RecordTab(), Shown{});
  QCOMPARE(harness.CursorEntry(), std::nullopt);
}

void SearchTest::a_match_leaves_the_caret_and_undo_history_and_runs_once_per_change() {
  FormHarness harness(PhoneBook());
  QLineEdit* box = harness.Box("TXTN");
  QSignalSpy changes(box, &QLineEdit::textChanged);
  harness.Search(QStringLiteral("سارة خالد"));
  QCOMPARE(changes.count(), 9);  // one search per key: the found name is not written again
  QCOMPARE(box->cursorPosition(), 9);
  QVERIFY(box->isUndoAvailable());
  // Deleting the end of the name with the caret in the middle: the caret stays where it was.
  box->setCursorPosition(4);
  for (int i = 0; i < 5; ++i) QTest::keyClick(box, Qt::Key_Delete);
  QCOMPARE(box->text(), QStringLiteral("سارة"));
  QCOMPARE(box->cursorPosition(), 4);
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(1));
  box->undo();
  QCOMPARE(box->text(), QStringLiteral("سارة خالد"));
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(2));
}

void SearchTest::searching_writes_nothing_to_the_file() {
  FormHarness harness(PhoneBook());
  const std::string bytes = FileBytes(harness.file());
  harness.Search(QStringLiteral("سارة خالد"));
  harness.Search(QStringLiteral("nobody"));
  QCOMPARE(FileBytes(harness.file()), bytes);
}

QALVENOR_WINDOW_SUITE(SearchTest, "search");
#include "test_search.moc"
