// Add, Edit, Delete and Refresh: what the user typed is stored, the record tab shows the entry at
// the cursor, and every failure is reported with the typed texts kept.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "resources/captions.h"
#include "resources/messages.h"
#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/application_setup.h"
#include "window/busy_cursor.h"
#include "window/failure_report.h"
#include "window/qt_text.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

namespace r = qalvenor::resources;

// The entries get row ids 1, 2 and 3, which the SQL and the cursor checks below rely on. The null
// phone and null address are there because a box shows null and empty text alike, while the stored
// entry must keep them apart. A fresh list comes back from a call, so a test can alter its copy
// into what it expects.
std::vector<Entry> ThreeEntries() {
  return {{"أحمد", "0911", "دمشق"}, {"سارة", std::nullopt, "حلب"}, {"محمد", "0933", std::nullopt}};
}

// Every field gets a value, so an empty box becomes the empty text and not null. Comparing the
// result with Stored() therefore fails if Add writes null for an empty box.
Entry AsEntry(const Shown& shown) {
  return {shown.name.toStdString(), shown.phone.toStdString(), shown.address.toStdString()};
}

// Wraps a row id as an optional so that it compares directly with CursorEntry(), which holds no
// value when there is no current entry.
std::optional<std::int64_t> At(std::int64_t entry) {
  return entry;
}

// Makes a file immutable for as long as the object lives (root included cannot write it).
class Immutable {
 public:
  // QProcess::execute gives the exit code of chattr, or a negative number if it could not be run,
  // so applied_ is true only when the flag was really set. A refusal is not an error here; the
  // test asks applied() and skips.
  explicit Immutable(const std::filesystem::path& file)
      : file_(QString::fromStdString(file.string())) {
    applied_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file_}) == 0;
  }
  // The flag must come off again, because an immutable file can be neither changed nor removed,
  // even by root. This runs whether or not setting the flag worked.
  ~Immutable() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file_}); }
  bool applied() const { return applied_; }

 private:
  QString file_;
  bool applied_ = false;
};

}  // namespace

// Lets Entry be the type of a test column and be read back with QFETCH. The macro specialises a Qt
// template, so it stands outside the namespaces, with the full name, and ahead of the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(qalvenor::testing::Entry)

class EditingTest : public QObject {
  Q_OBJECT

 private slots:
  // The tests that need a phone book build their own FormHarness, so entries, cursor and reports
  // do not carry over from one slot to the next.
  void add_stores_the_typed_texts_exactly_and_shows_the_new_entry_data();
  void add_stores_the_typed_texts_exactly_and_shows_the_new_entry();
  void edit_writes_only_the_changed_fields_of_the_entry_shown();
  void edit_keeps_untouched_long_and_invalid_texts_byte_for_byte();
  void edit_with_nothing_changed_writes_nothing();
  void delete_removes_the_entry_shown_and_shows_the_first_data();
  void delete_removes_the_entry_shown_and_shows_the_first();
  void delete_of_the_only_entry_empties_the_boxes();
  void without_a_current_entry_edit_and_delete_report_and_change_nothing_data();
  void without_a_current_entry_edit_and_delete_report_and_change_nothing();
  void refresh_shows_what_another_program_changed();
  void a_conflicting_edit_merges_field_by_field_and_never_undoes_the_other_change_data();
  void a_conflicting_edit_merges_field_by_field_and_never_undoes_the_other_change();
  void a_conflicting_delete_is_reported_and_a_second_delete_removes_the_entry();
  void an_entry_deleted_elsewhere_is_reported_once_and_the_boxes_stand_for_no_entry_data();
  void an_entry_deleted_elsewhere_is_reported_once_and_the_boxes_stand_for_no_entry();
  void after_a_deletion_elsewhere_add_stores_the_typed_texts();
  void a_command_waiting_for_another_programs_lock_shows_the_busy_cursor();
  void an_immutable_file_makes_add_and_edit_report_and_keeps_everything();
  void a_table_that_turns_digits_into_numbers_is_shown_but_never_written();
  void reports_show_as_an_arabic_message_box_with_the_store_words_as_details();
  void a_failure_is_worded_by_what_did_not_happen_and_why_data();
  void a_failure_is_worded_by_what_did_not_happen_and_why();
};

void EditingTest::add_stores_the_typed_texts_exactly_and_shows_the_new_entry_data() {
  QTest::addColumn<std::vector<Entry>>("entries");
  // When true, a search that finds nothing runs first and leaves no current entry, a state in
  // which Add still has to work.
  QTest::addColumn<bool>("searchMissFirst");
  QTest::addColumn<Shown>("typed");
  const Shown spaced{" نور  الهدى ", "0999 123", " اللاذقية، الكورنيش "};
  QTest::newRow("spaces and Arabic intact") << ThreeEntries() << false << spaced;
  QTest::newRow("empty boxes store empty texts") << ThreeEntries() << false << Shown{};
  QTest::newRow("on an empty table") << std::vector<Entry>{} << false << spaced;
  QTest::newRow("after a search that found nothing") << ThreeEntries() << true << spaced;
  // The typed texts equal the first entry. Add must append a fourth entry and not treat the texts
  // as already stored.
  QTest::newRow("over an entry shown: a second entry")
      << ThreeEntries() << false << Shown{"أحمد", "0911", "دمشق"};
}

void EditingTest::add_stores_the_typed_texts_exactly_and_shows_the_new_entry() {
  QFETCH(std::vector<Entry>, entries);
  QFETCH(bool, searchMissFirst);
  QFETCH(Shown, typed);
  FormHarness harness(entries);
  if (searchMissFirst) harness.Search(QStringLiteral("لا أحد"));
  // Taken after the optional search and before Add, so the comparison further down shows that
  // adding leaves the search tab alone, also when it holds a search without a result.
  const Shown search = harness.SearchTab();
  harness.TypeIntoRecordTab(typed);
  harness.form().CMADD_Click();

  std::vector<Entry> expected = entries;
  expected.push_back(AsEntry(typed));
  QCOMPARE(harness.Stored(), expected);
  QVERIFY(harness.reports().empty());
  QCOMPARE(harness.RecordTab(), typed);
  // Row ids run from 1 without gaps here, so the new entry's id equals the number of entries: 4
  // after the three, 1 on the empty table.
  QCOMPARE(harness.CursorEntry(), At(static_cast<std::int64_t>(expected.size())));
  QCOMPARE(harness.SearchTab(), search);
  // The new entry is where navigation expects it: the last.
  harness.form().CMFRIST_Click();
  // First has moved away from the new entry, so Last has to find it again; pressed straight after
  // Add, it could pass by leaving the boxes as they were.
  harness.form().CMLAST_Click();
  QCOMPARE(harness.RecordTab(), typed);
}

// Edits through three ways of reaching an entry (Next, Previous, First) and compares the whole
// table after each write, so a field written needlessly or to the wrong row shows up. The same
// expected list is carried along, changed by one field at a time.
void EditingTest::edit_writes_only_the_changed_fields_of_the_entry_shown() {
  FormHarness harness(ThreeEntries());
  // Sara: a null phone; change only her address.
  harness.form().CMNEXT_Click();
  harness.Box("txtADDERSS")->setText(QStringLiteral("حلب الجديدة"));
  harness.form().CMUP_Click();
  std::vector<Entry> expected = ThreeEntries();
  expected[1].address = "حلب الجديدة";
  QCOMPARE(harness.Stored(), expected);  // her phone stays null
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "", "حلب الجديدة"}));
  QCOMPARE(harness.CursorEntry(), At(2));

  // Typing into a null phone stores it; the entry shown after Previous is the one written.
  harness.form().CMLAST_Click();
  // Last goes to row 3 and Previous back to row 2, so the phone must land in expected[1]. A form
  // that still aimed at the row shown before Previous would write to row 3.
  harness.form().CMPRIV_Click();
  harness.Box("txtPHON")->setText(QStringLiteral("0922"));
  harness.form().CMUP_Click();
  expected[1].phone = "0922";
  QCOMPARE(harness.Stored(), expected);

  // After First, clearing a box stores the empty text, not null.
  harness.form().CMFRIST_Click();
  harness.Box("txtNAME")->clear();
  harness.form().CMUP_Click();
  // Assigning "" gives the optional a value, which does not equal a null field, so the comparison
  // below tells the two apart.
  expected[0].name = "";
  QCOMPARE(harness.Stored(), expected);
  QVERIFY(harness.reports().empty());
}

// Only the name is edited. The phone is not valid UTF-8 and cannot pass through a QString
// unchanged, so writing its box back would alter the stored bytes. The address is 7000 times 11
// characters, well over the 32767 that a QLineEdit accepts by default, so a box with that limit
// would cut it short.
void EditingTest::edit_keeps_untouched_long_and_invalid_texts_byte_for_byte() {
  std::string longAddress;
  for (int i = 0; i < 7000; ++i) longAddress += "حي الميدان ";  // 77000 characters
  const std::string invalidUtf8 = "\xff\xfe bytes \xc3";
  FormHarness harness({{"أحمد", invalidUtf8, longAddress}});
  QCOMPARE(harness.Box("txtADDERSS")->text(), Q(longAddress));
  harness.Box("txtNAME")->setText(QStringLiteral("أحمد علي"));
  harness.form().CMUP_Click();
  QCOMPARE(harness.Stored(), (std::vector<Entry>{{"أحمد علي", invalidUtf8, longAddress}}));
  QCOMPARE(harness.Box("txtADDERSS")->text(), Q(longAddress));
}

void EditingTest::edit_with_nothing_changed_writes_nothing() {
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  // The file's bytes are a stricter check than the entries: rewriting equal values leaves Stored()
  // the same but can still change the file. The entry shown has a null phone, so taking its empty
  // box for a change from null to empty text would be caught too.
  const std::string bytes = FileBytes(harness.file());
  harness.form().CMUP_Click();
  QCOMPARE(FileBytes(harness.file()), bytes);
  QVERIFY(harness.reports().empty());
  QCOMPARE(harness.CursorEntry(), At(2));
}

void EditingTest::delete_removes_the_entry_shown_and_shows_the_first_data() {
  // The steps start from the first entry, which the form shows when it opens. "last", "first" goes
  // 1, 3, 1 and removes index 0; "last", "previous" ends on index 1; two "next" end on index 2.
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<int>("removed");  // index of the entry shown, and removed
  QTest::newRow("after First") << QStringList{"last", "first"} << 0;
  QTest::newRow("after Previous") << QStringList{"last", "previous"} << 1;
  QTest::newRow("after Next") << QStringList{"next", "next"} << 2;
  QTest::newRow("after a search that found an entry") << QStringList{"search"} << 1;
}

void EditingTest::delete_removes_the_entry_shown_and_shows_the_first() {
  QFETCH(QStringList, before);
  QFETCH(int, removed);
  FormHarness harness(ThreeEntries());
  for (const QString& step : before) {
    if (step == "first") harness.form().CMFRIST_Click();
    if (step == "last") harness.form().CMLAST_Click();
    if (step == "next") harness.form().CMNEXT_Click();
    if (step == "previous") harness.form().CMPRIV_Click();
    if (step == "search") harness.Search(QStringLiteral("سارة"));
  }
  const Entry shown = ThreeEntries()[static_cast<std::size_t>(removed)];
  // Makes sure the steps really led to the entry that is about to go, so that a navigation error
  // is not mistaken for a wrong deletion.
  QCOMPARE(harness.RecordTab().name, Q(shown.name));
  harness.form().CMDEL_Click();
  std::vector<Entry> expected = ThreeEntries();
  expected.erase(expected.begin() + removed);
  QCOMPARE(harness.Stored(), expected);
  QCOMPARE(harness.RecordTab(),
           (Shown{Q(expected[0].name), Q(expected[0].phone), Q(expected[0].address)}));
  // Row ids are not renumbered. With row 1 gone the first entry left is row 2; with row 2 or 3
  // gone it is still row 1.
  QCOMPARE(harness.CursorEntry(), At(removed == 0 ? 2 : 1));
  QVERIFY(harness.reports().empty());
}

void EditingTest::delete_of_the_only_entry_empties_the_boxes() {
  FormHarness harness({{"أحمد", "0911", "دمشق"}});
  harness.form().CMDEL_Click();
  QCOMPARE(harness.Stored(), std::vector<Entry>{});
  QCOMPARE(harness.RecordTab(), Shown{});
  // No entry is left to stand on, so the cursor holds no value, which is different from pointing
  // at some row with empty texts.
  QCOMPARE(harness.CursorEntry(), std::nullopt);
  QVERIFY(harness.reports().empty());
  // Add then works on the table now empty.
  harness.TypeIntoRecordTab({"سارة", "0922", "حلب"});
  harness.form().CMADD_Click();
  QCOMPARE(harness.Stored(), (std::vector<Entry>{{"سارة", "0922", "حلب"}}));
}

void EditingTest::without_a_current_entry_edit_and_delete_report_and_change_nothing_data() {
  QTest::addColumn<std::vector<Entry>>("entries");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("headline");
  QTest::addColumn<QString>("reason");
  // Both kinds of row go through the same failed search in the test, so an empty table has to be
  // recognised as the stronger reason: it is reported as empty and not as lacking a current entry.
  const QString noEntry = Message(r::kBecauseNoCurrentEntry);
  const QString empty = Message(r::kBecauseEmpty);
  QTest::newRow("edit after a search that found nothing")
      << ThreeEntries() << "edit" << Message(r::kEditFailed) << noEntry;
  QTest::newRow("delete after a search that found nothing")
      << ThreeEntries() << "delete" << Message(r::kDeleteFailed) << noEntry;
  QTest::newRow("edit on an empty table")
      << std::vector<Entry>{} << "edit" << Message(r::kEditFailed) << empty;
  QTest::newRow("delete on an empty table")
      << std::vector<Entry>{} << "delete" << Message(r::kDeleteFailed) << empty;
}

void EditingTest::without_a_current_entry_edit_and_delete_report_and_change_nothing() {
  QFETCH(std::vector<Entry>, entries);
  QFETCH(QString, command);
  QFETCH(QString, headline);
  QFETCH(QString, reason);
  FormHarness harness(entries);
  // A search without a result takes the current entry away. The texts are typed after it, so they
  // stand in the boxes with no entry behind them.
  harness.Search(QStringLiteral("لا أحد"));
  const Shown typed{"مكتوب", "0900", "عنوان"};
  harness.TypeIntoRecordTab(typed);
  const std::string bytes = FileBytes(harness.file());
  if (command == "edit") harness.form().CMUP_Click();
  if (command == "delete") harness.form().CMDEL_Click();
  QCOMPARE(harness.reports().size(), std::size_t{1});
  QCOMPARE(harness.reports()[0].headline, headline);
  QCOMPARE(harness.reports()[0].reason, reason);
  // The detail is only required to be there; the headline and the reason are what this test pins
  // down word for word.
  QVERIFY(!harness.reports()[0].detail.isEmpty());
  QCOMPARE(FileBytes(harness.file()), bytes);
  // A refused command must not cost the user what was typed, and must not move the cursor to some
  // entry either.
  QCOMPARE(harness.RecordTab(), typed);
  QCOMPARE(harness.CursorEntry(), std::nullopt);
}

void EditingTest::refresh_shows_what_another_program_changed() {
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  // Refresh shows the entry as stored, so this unsaved name has to disappear: the check after it
  // expects "سارة" again, along with the phone changed by the SQL.
  harness.Box("txtNAME")->setText(QStringLiteral("typed, not stored"));
  ExecSql(harness.file(), "UPDATE PHON SET phon = '0922' WHERE rowid = 2");
  harness.form().CMRE_Click();
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", "حلب"}));
  QCOMPARE(harness.CursorEntry(), At(2));

  // The entry shown went: the first is shown. After a search that found nothing: the first.
  ExecSql(harness.file(), "DELETE FROM PHON WHERE rowid = 2");
  // The cursor still names row 2, which no longer exists. Refresh has to fall back to the first
  // entry instead of failing or showing empty boxes.
  harness.form().CMRE_Click();
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));
  // Last puts the form on row 3 between the two failed searches. If Refresh returned to the entry
  // shown before the search, it would show row 3; the checks expect row 1.
  harness.Search(QStringLiteral("لا أحد"));
  harness.form().CMLAST_Click();
  harness.Search(QStringLiteral("لا أحد"));
  harness.form().CMRE_Click();
  QCOMPARE(harness.CursorEntry(), At(1));
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));

  // Everything deleted elsewhere: three empty boxes.
  ExecSql(harness.file(), "DELETE FROM PHON");
  // With no first entry to fall back on, an empty table is a normal outcome of Refresh: empty
  // boxes, no cursor and no report.
  harness.form().CMRE_Click();
  QCOMPARE(harness.RecordTab(), Shown{});
  QCOMPARE(harness.CursorEntry(), std::nullopt);
  QVERIFY(harness.reports().empty());
}

void EditingTest::
    a_conflicting_edit_merges_field_by_field_and_never_undoes_the_other_change_data() {
  QTest::addColumn<QStringList>("typed");   // per box; a null text leaves the box alone
  QTest::addColumn<QString>("elsewhere");   // what another program sets, as SQL
  QTest::addColumn<Shown>("boxes");         // what the boxes hold after the first Edit
  QTest::addColumn<QStringList>("reason");  // the report's lines; empty: no report
  QTest::addColumn<QString>("advice");
  QTest::addColumn<Entry>("stored");  // the entry after the second Edit
  // A null QString, tested with isNull() in the test, means that the box is not touched. An empty
  // but non-null text would mean that the user cleared the box.
  const QString none;
  const QString nothingWritten = Message(r::kBecauseChangedNothingWritten);
  // Word one line of the expected reason for a field. The value comes ready for display: a text
  // brings its own quotation marks, while a field that became null passes Message(r::kNoValue)
  // without them.
  const auto tookStored = [](std::u16string_view label, const QString& value) {
    return Message(r::kFieldTookStored).arg(Message(label), value);
  };
  const auto bothChanged = [](std::u16string_view label, const QString& value) {
    return Message(r::kFieldBothChanged).arg(Message(label), value);
  };
  // The first argument lists the fields still waiting to be written, the second those among them
  // whose newer stored value a second Edit would overwrite. Without the second, the warning
  // sentence is left out.
  const auto editAgain = [](const QString& typed, const QString& over = {}) {
    QString advice = Message(r::kEditAgainToStoreTyped).arg(typed);
    if (!over.isEmpty()) advice += " " + Message(r::kEditAgainReplacesStored).arg(over);
    return advice;
  };
  const QString name = Message(r::kNameLabel), phone = Message(r::kPhoneLabel),
                address = Message(r::kAddressLabel), comma = Message(r::kListSeparator);
  // Sara as shown: {"سارة", null, "حلب"}.
  QTest::newRow("one field changed by each side")
      << QStringList{none, "0922", none} << "Name = 'سارة أحمد'"
      << Shown{"سارة أحمد", "0922", "حلب"}
      << QStringList{nothingWritten, tookStored(r::kNameLabel, "«سارة أحمد»")} << editAgain(phone)
      << Entry{"سارة أحمد", "0922", "حلب"};
  // The typed address stays in the box and the other program's value appears in the report.
  // Pressing Edit again is then a deliberate choice, so the typed address replaces "اللاذقية".
  QTest::newRow("the same field changed by both")
      << QStringList{none, none, "حلب الجديدة"} << "ADDERSS = 'اللاذقية'"
      << Shown{"سارة", "", "حلب الجديدة"}
      << QStringList{nothingWritten, bothChanged(r::kAddressLabel, "«اللاذقية»")}
      << editAgain(address, address) << Entry{"سارة", std::nullopt, "حلب الجديدة"};
  QTest::newRow("all three changed by both")
      << QStringList{"سارة علي", "0922", "حمص"}
      << "Name = 'سارة خالد', phon = '0933', ADDERSS = 'حماة'" << Shown{"سارة علي", "0922", "حمص"}
      << QStringList{nothingWritten, bothChanged(r::kNameLabel, "«سارة خالد»"),
                     bothChanged(r::kPhoneLabel, "«0933»"), bothChanged(r::kAddressLabel, "«حماة»")}
      << editAgain(name + comma + phone + comma + address, name + comma + phone + comma + address)
      << Entry{"سارة علي", "0922", "حمص"};
  // The name was changed by the user alone, so it gets no line in the reason but counts as still
  // to be written. The phone was changed by both and appears in both lists. The address was
  // changed elsewhere alone, so its box takes "حماة" and the advice does not mention it.
  QTest::newRow("all three: one by the user, one by both, one elsewhere")
      << QStringList{"سارة علي", "0922", none} << "phon = '0933', ADDERSS = 'حماة'"
      << Shown{"سارة علي", "0922", "حماة"}
      << QStringList{nothingWritten, bothChanged(r::kPhoneLabel, "«0933»"),
                     tookStored(r::kAddressLabel, "«حماة»")}
      << editAgain(name + comma + phone, phone) << Entry{"سارة علي", "0922", "حماة"};
  // Typed and stored phone agree, so nothing is left to write. The first Edit still reports the
  // conflict, but the advice says that the boxes show what is stored instead of asking for another
  // press.
  QTest::newRow("both to the same text")
      << QStringList{none, "0922", none} << "phon = '0922'" << Shown{"سارة", "0922", "حلب"}
      << QStringList{nothingWritten, Message(r::kFieldBothSame).arg(phone)}
      << Message(r::kBoxesShowStored) << Entry{"سارة", "0922", "حلب"};
  // The address box becomes empty because the field is now null. The second Edit writes the phone
  // alone; writing the empty box as well would turn the null into an empty text.
  QTest::newRow("emptied elsewhere: the box empties, the field stays null")
      << QStringList{none, "0922", none} << "ADDERSS = NULL" << Shown{"سارة", "0922", ""}
      << QStringList{nothingWritten, tookStored(r::kAddressLabel, Message(r::kNoValue))}
      << editAgain(phone) << Entry{"سارة", "0922", std::nullopt};
  // An empty reason list means that no report is expected, and the advice column is then not
  // looked at.
  QTest::newRow("none changed by the user: nothing to write, the entry shows as stored")
      << QStringList{none, none, none} << "ADDERSS = 'اللاذقية'" << Shown{"سارة", "", "اللاذقية"}
      << QStringList{} << QString() << Entry{"سارة", std::nullopt, "اللاذقية"};
}

// Runs in two presses. The first meets a row that changed after it was shown: it must leave the
// table as the other program left it and merge the boxes field by field. The second must go
// through without a new report, which works only if the form now measures changes against the
// stored entry it has just read.
void EditingTest::a_conflicting_edit_merges_field_by_field_and_never_undoes_the_other_change() {
  QFETCH(QStringList, typed);
  QFETCH(QString, elsewhere);
  QFETCH(Shown, boxes);
  QFETCH(QStringList, reason);
  QFETCH(QString, advice);
  QFETCH(Entry, stored);
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  const std::array<const char*, 3> names = {"txtNAME", "txtPHON", "txtADDERSS"};
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (!typed[static_cast<int>(f)].isNull())
      harness.Box(names[f])->setText(typed[static_cast<int>(f)]);
  }
  // Has to come after Next and the typing: the form already shows the old entry, so the stored row
  // and the one it remembers now differ.
  ExecSql(harness.file(), "UPDATE PHON SET " + elsewhere.toStdString() + " WHERE rowid = 2");
  const std::vector<Entry> changedElsewhere = harness.Stored();

  harness.form().CMUP_Click();
  QCOMPARE(harness.reports().size(), std::size_t(reason.isEmpty() ? 0 : 1));
  if (!reason.isEmpty()) {
    const window::Report& report = harness.reports()[0];
    QCOMPARE(report.headline, Message(r::kEditFailed));
    QCOMPARE(report.reason, reason.join(QLatin1Char('\n')));
    QCOMPARE(report.advice, advice);
    QVERIFY(!report.detail.isEmpty());
    // Every conflict writes nothing.
    QCOMPARE(harness.Stored(), changedElsewhere);
  }
  QCOMPARE(harness.RecordTab(), boxes);
  QCOMPARE(harness.CursorEntry(), At(2));

  // The second press writes only the boxes the user changed.
  harness.form().CMUP_Click();
  // The count covers both presses, so an unchanged number means that the second Edit raised no
  // conflict.
  QCOMPARE(harness.reports().size(), std::size_t(reason.isEmpty() ? 0 : 1));
  std::vector<Entry> expected = ThreeEntries();
  expected[1] = stored;
  QCOMPARE(harness.Stored(), expected);
  QCOMPARE(harness.RecordTab(), boxes);
  QCOMPARE(harness.CursorEntry(), At(2));
}

// Delete treats a conflict differently from Edit: the typed texts are replaced by the stored
// entry, so that the user sees what a second Delete is going to remove.
void EditingTest::a_conflicting_delete_is_reported_and_a_second_delete_removes_the_entry() {
  FormHarness harness(ThreeEntries());
  harness.form().CMLAST_Click();
  ExecSql(harness.file(), "UPDATE PHON SET Name = 'محمد علي' WHERE rowid = 3");
  harness.TypeIntoRecordTab({"مكتوب", "0900", "عنوان"});
  harness.form().CMDEL_Click();
  QCOMPARE(harness.reports().size(), std::size_t{1});
  QCOMPARE(harness.reports()[0].headline, Message(r::kDeleteFailed));
  // The reason quotes the entry as the other program left it, in the order name, phone, address.
  // The address of row 3 is null and is therefore worded with kNoValue.
  QCOMPARE(harness.reports()[0].reason,
           Message(r::kBecauseChanged)
               .arg(QStringLiteral("محمد علي"), QStringLiteral("0933"), Message(r::kNoValue)));
  QCOMPARE(harness.reports()[0].advice, Message(r::kDeleteAgainToRemove));
  QCOMPARE(harness.Stored().size(), std::size_t{3});
  QCOMPARE(harness.CursorEntry(), At(3));
  // Nothing is deleted unseen: the entry shows as stored.
  QCOMPARE(harness.RecordTab(), (Shown{"محمد علي", "0933", ""}));

  harness.form().CMDEL_Click();
  // Still the one report from the first press: the row now matches what the boxes show, so the
  // second Delete goes through.
  QCOMPARE(harness.reports().size(), std::size_t{1});
  std::vector<Entry> expected = ThreeEntries();
  expected.pop_back();
  QCOMPARE(harness.Stored(), expected);
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));
}

void EditingTest::
    an_entry_deleted_elsewhere_is_reported_once_and_the_boxes_stand_for_no_entry_data() {
  QTest::addColumn<QString>("first");  // the command that finds the entry gone
  QTest::addColumn<QString>("shows");  // the command that then shows an entry again
  QTest::newRow("edit, then Next") << "edit"
                                   << "next";
  QTest::newRow("delete, then Last") << "delete"
                                     << "last";
  QTest::newRow("edit, then Refresh") << "edit"
                                      << "refresh";
  QTest::newRow("delete, then First") << "delete"
                                      << "first";
  // The other rows type a phone first, so their command has something to write or a row to delete.
  // Here Edit finds no difference in the boxes, which leads it to the missing row by another path.
  QTest::newRow("edit with nothing typed, then Next") << "edit-untouched"
                                                      << "next";
}

// Follows the form from the first command that finds the row gone, through Edit and Delete with no
// entry behind the boxes, to a move that shows an entry again. The typed texts have to survive up
// to that move, and the table must stay as it is until the last Edit.
void EditingTest::an_entry_deleted_elsewhere_is_reported_once_and_the_boxes_stand_for_no_entry() {
  QFETCH(QString, first);
  QFETCH(QString, shows);
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  ExecSql(harness.file(), "DELETE FROM PHON WHERE rowid = 2");
  std::vector<Entry> expected = ThreeEntries();
  expected.erase(expected.begin() + 1);
  // Pressed with nothing typed, Edit has nothing to write and finds the entry gone on re-reading.
  const Shown typed =
      first == "edit-untouched" ? Shown{"سارة", "", "حلب"} : Shown{"سارة", "0922", "حلب"};
  if (first != "edit-untouched") harness.TypeIntoRecordTab(typed);
  if (first.startsWith("edit")) harness.form().CMUP_Click();
  if (first == "delete") harness.form().CMDEL_Click();
  QCOMPARE(harness.reports().size(), std::size_t{1});
  QCOMPARE(harness.reports()[0].headline,
           Message(first.startsWith("edit") ? r::kEditFailed : r::kDeleteFailed));
  QCOMPARE(harness.reports()[0].reason, Message(r::kBecauseGone));
  QCOMPARE(harness.reports()[0].advice,
           Message(r::kTypedTextsKept) + " " + Message(r::kAddOrShowAnEntry));
  QCOMPARE(harness.RecordTab(), typed);

  // The boxes stand for no entry: Edit and Delete say so and touch no other entry.
  harness.form().CMUP_Click();
  harness.form().CMDEL_Click();
  // One report from the first command, then one each from this Edit and this Delete. Index 1 is
  // therefore the Edit and index 2 the Delete.
  QCOMPARE(harness.reports().size(), std::size_t{3});
  for (std::size_t i = 1; i < 3; ++i) {
    QCOMPARE(harness.reports()[i].reason, Message(r::kBecauseNoEntryShown));
    QCOMPARE(harness.reports()[i].advice, Message(r::kAddOrShowAnEntry));
  }
  QCOMPARE(harness.reports()[1].headline, Message(r::kEditFailed));
  QCOMPARE(harness.reports()[2].headline, Message(r::kDeleteFailed));
  QCOMPARE(harness.Stored(), expected);
  QCOMPARE(harness.RecordTab(), typed);

  // The phone book was re-read: no move shows the deleted entry.
  if (shows == "next") harness.form().CMNEXT_Click();
  if (shows == "last") harness.form().CMLAST_Click();
  if (shows == "first") harness.form().CMFRIST_Click();
  if (shows == "refresh") harness.form().CMRE_Click();
  QVERIFY(harness.RecordTab() != typed);
  // Two entries are left, so the three rounds also press Next with no further entry ahead; the
  // deleted name must not turn up there either.
  for (int step = 0; step < 3; ++step) {
    QVERIFY(harness.RecordTab().name != QStringLiteral("سارة"));
    harness.form().CMNEXT_Click();
  }
  harness.form().CMLAST_Click();
  QCOMPARE(harness.RecordTab(), (Shown{"محمد", "0933", ""}));
  // Previous from row 3 has to step over the gap at row 2 and land on row 1.
  harness.form().CMPRIV_Click();
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));

  // An entry shows again: Edit writes to it.
  harness.Box("txtPHON")->setText(QStringLiteral("0912"));
  harness.form().CMUP_Click();
  // The count stays at 3, so this Edit was accepted, and the changed phone has to be in the first
  // entry, the one shown after Previous.
  QCOMPARE(harness.reports().size(), std::size_t{3});
  expected[0].phone = "0912";
  QCOMPARE(harness.Stored(), expected);
}

void EditingTest::after_a_deletion_elsewhere_add_stores_the_typed_texts() {
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  ExecSql(harness.file(), "DELETE FROM PHON WHERE rowid = 2");
  const Shown typed{"سارة", "0922", "حلب"};
  harness.TypeIntoRecordTab(typed);
  harness.form().CMUP_Click();
  harness.form().CMADD_Click();
  // The single report belongs to the Edit that found the row gone. Add needs no current entry, so
  // it takes the kept texts without a complaint.
  QCOMPARE(harness.reports().size(), std::size_t{1});
  std::vector<Entry> expected = ThreeEntries();
  expected.erase(expected.begin() + 1);
  expected.push_back(AsEntry(typed));
  QCOMPARE(harness.Stored(), expected);
  // The boxes show the new entry, which Edit then writes to.
  QCOMPARE(harness.CursorEntry(), At(4));
  harness.Box("txtADDERSS")->setText(QStringLiteral("حلب الجديدة"));
  harness.form().CMUP_Click();
  QCOMPARE(harness.reports().size(), std::size_t{1});
  expected.back().address = "حلب الجديدة";
  QCOMPARE(harness.Stored(), expected);
}

void EditingTest::a_command_waiting_for_another_programs_lock_shows_the_busy_cursor() {
  FormHarness harness(ThreeEntries());
  harness.form().CMNEXT_Click();
  harness.Box("txtPHON")->setText(QStringLiteral("0922"));
  // Tells the main thread that the lock is really held. Without this signal the Edit could run
  // first, finish at once and never have to wait.
  std::promise<void> locked;
  // Atomic because the other thread writes it while the main thread is inside the Edit.
  std::atomic<bool> busyWhileWaiting{false};
  // Another program holds the write lock for a while; the Edit waits for it, then writes.
  std::thread other([&] {
    HeldLock lock(harness.file(), "BEGIN IMMEDIATE");
    locked.set_value();
    // Gives the main thread time to press Edit and run into the lock. The cursor is looked at
    // after the sleep but before the lock goes at the end of the scope, so the Edit is still
    // waiting at that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    busyWhileWaiting = window::BusyCursor::Shown();
  });
  locked.get_future().wait();
  QVERIFY(!window::BusyCursor::Shown());
  harness.form().CMUP_Click();
  // Joining first makes sure that the flag has its final value before it is checked.
  other.join();
  QVERIFY(busyWhileWaiting);
  QVERIFY(!window::BusyCursor::Shown());
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  QVERIFY(harness.reports().empty());
  std::vector<Entry> expected = ThreeEntries();
  expected[1].phone = "0922";
  QCOMPARE(harness.Stored(), expected);

  // A report comes once the wait is over, with the normal cursor back.
  std::optional<bool> busyAtReport;
  // Replaces the harness's own reporter so that the cursor can be observed at the moment of the
  // report. The optional keeps "no report came" apart from "came with the normal cursor"; the
  // final comparison accepts only the latter.
  harness.form().SetReporter([&](const window::Report&) {
    busyAtReport = window::BusyCursor::Shown() || QGuiApplication::overrideCursor() != nullptr;
  });
  // This time the lock is held by the same thread until the test ends, so it cannot be released
  // while Edit waits. The Edit has to give up and report.
  HeldLock lock(harness.file(), "BEGIN IMMEDIATE");
  harness.Box("txtPHON")->setText(QStringLiteral("0933"));
  harness.form().CMUP_Click();
  QCOMPARE(busyAtReport, std::optional<bool>(false));
}

void EditingTest::an_immutable_file_makes_add_and_edit_report_and_keeps_everything() {
  std::unique_ptr<Immutable> immutable;
  // The callback receives the path of the phone book, which is not known before the harness makes
  // it. It has run by the time the constructor returns, so immutable can be used from there on.
  FormHarness harness(ThreeEntries(), [&](const std::filesystem::path& file) {
    immutable = std::make_unique<Immutable>(file);
  });
  // Without the flag the commands would simply succeed and the checks would mean nothing, so the
  // test is skipped where chattr cannot set it.
  if (!immutable->applied()) {
    QSKIP(
        "chattr +i is unavailable or refused here (needs root on a file system that supports it)");
  }
  const std::string bytes = FileBytes(harness.file());
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));

  const Shown typed{"نور", "0999", "اللاذقية"};
  harness.TypeIntoRecordTab(typed);
  harness.form().CMADD_Click();
  harness.form().CMUP_Click();
  // Delete is pressed as well, and last, so that the reports come in the order add, edit, delete
  // that the indexes below rely on.
  harness.form().CMDEL_Click();
  QCOMPARE(harness.reports().size(), std::size_t{3});
  QCOMPARE(harness.reports()[0].headline, Message(r::kAddFailed));
  QCOMPARE(harness.reports()[1].headline, Message(r::kEditFailed));
  QCOMPARE(harness.reports()[2].headline, Message(r::kDeleteFailed));
  for (const window::Report& report : harness.reports()) {
    QCOMPARE(report.reason, Message(r::kBecauseReadOnly));
  }
  QCOMPARE(harness.reports()[0].advice, Message(r::kTypedTextsKept));
  QCOMPARE(harness.RecordTab(), typed);
  // The failed Add must not leave the cursor on a row that was never stored; it stays on the first
  // entry while the boxes keep the typed texts.
  QCOMPARE(harness.CursorEntry(), At(1));
  immutable.reset();
  QCOMPARE(FileBytes(harness.file()), bytes);
}

void EditingTest::a_table_that_turns_digits_into_numbers_is_shown_but_never_written() {
  // The callback swaps the phone book for one with a NUMERIC phone column before the form reads
  // it. SQLite turns a text that looks like a number into a number in such a column, so "0911" is
  // stored as 911 and the zero is lost, as the first check on the record tab shows.
  FormHarness harness({}, [](const std::filesystem::path& file) {
    std::filesystem::remove(file);
    CreatePhoneBook(file, {{"أحمد", "0911", "دمشق"}},
                    "CREATE TABLE PHON (ID INTEGER PRIMARY KEY, Name TEXT, phon NUMERIC, "
                    "ADDERSS TEXT)");
  });
  const std::string bytes = FileBytes(harness.file());
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "911", "دمشق"}));
  // Written to this table, the phone "0999" would come back as 999. The commands have to refuse
  // instead, Delete included, and leave the file's bytes as they were.
  const Shown typed{"نور", "0999", "اللاذقية"};
  harness.TypeIntoRecordTab(typed);
  harness.form().CMADD_Click();
  harness.form().CMUP_Click();
  harness.form().CMDEL_Click();
  QCOMPARE(harness.reports().size(), std::size_t{3});
  for (const window::Report& report : harness.reports()) {
    QCOMPARE(report.reason, Message(r::kBecauseNumericField));
  }
  QCOMPARE(harness.RecordTab(), typed);
  QCOMPARE(FileBytes(harness.file()), bytes);
}

void EditingTest::reports_show_as_an_arabic_message_box_with_the_store_words_as_details() {
  // This sets up the application object and not a single form, so its effect outlasts this test.
  window::PrepareApplication(*qApp);
  QCOMPARE(QApplication::layoutDirection(), Qt::RightToLeft);
  // The label of the standard OK button comes from Qt's own translation files. If they are not
  // installed, the text comes back untranslated, and the message names the package to install.
  QVERIFY2(QCoreApplication::translate("QPlatformTheme", "OK") != QStringLiteral("OK"),
           "Qt's Arabic translation (package qt6-translations-l10n) is not loaded");
  FormHarness harness({});
  const window::Report report{QStringLiteral("لم يتم حفظ التعديل."), QStringLiteral("السبب"),
                              QStringLiteral("النصيحة"), QStringLiteral("Update failed on x")};
  // Has to exist before the box opens. By the time ShowReportBox returns, the box has been
  // answered, so its texts, icon and tab order are read from what the answerer noted.
  MessageBoxAnswerer answerer;
  window::ShowReportBox(&harness.form(), report);
  QVERIFY(answerer.answered());
  QCOMPARE(answerer.text(), report.headline);
  QCOMPARE(answerer.informativeText(), QStringLiteral("السبب\n\nالنصيحة"));
  // The details repeat headline, reason and advice under labels and then add the store's English
  // words, so that this one text tells the whole failure by itself.
  QCOMPARE(answerer.detailedText(),
           QStringLiteral("ما حدث: لم يتم حفظ التعديل.\nالسبب: السبب\nما العمل: النصيحة\n\n"
                          "نص الخطأ كما ذكره البرنامج (بالإنجليزية):\nUpdate failed on x"));
  QVERIFY(answerer.detailsReachedByTab());
  QCOMPARE(answerer.icon(), static_cast<int>(QMessageBox::Warning));
}

void EditingTest::a_failure_is_worded_by_what_did_not_happen_and_why_data() {
  using window::EditCommand;
  using window::Stage;
  using K = store::ErrorKind;
  // The enums travel as int, which Qt Test can store and print without further registration; the
  // test casts them back.
  QTest::addColumn<int>("command");
  QTest::addColumn<int>("stage");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("headline");  // empty: nothing is reported
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("holder");  // the computer holding a phone book on a shared folder
  // Without a holder the reason is the bare message. With one, the computer's name is filled into
  // the message and the next step follows after a space: "office-2" gives the busy reason naming
  // that computer, then when the hold ends, then the advice to try again.
  const auto row = [](const char* name, EditCommand command, Stage stage, K kind,
                      std::u16string_view headline, std::u16string_view reason,
                      const char* holder = "", const QString& next = {}) {
    const QString computer = QString::fromUtf8(holder);
    QString because = Message(reason);
    if (!computer.isEmpty()) because = because.arg(computer) + QLatin1Char(' ') + next;
    QTest::newRow(name) << static_cast<int>(command) << static_cast<int>(stage)
                        << static_cast<int>(kind) << Message(headline) << because << computer;
  };
  row("add, busy", EditCommand::Add, Stage::Writing, K::Busy, r::kAddFailed, r::kBecauseBusy);
  row("add, busy on another computer", EditCommand::Add, Stage::Writing, K::Busy, r::kAddFailed,
      r::kBecauseBusyOnComputer, "office-2",
      Message(r::kHoldFreeWithinHalfMinute) + QLatin1Char(' ') + Message(r::kTryAgainSoon));
  row("edit, hold taken over", EditCommand::Edit, Stage::Writing, K::HeldElsewhere, r::kEditFailed,
      r::kBecauseHeldElsewhere, "office-3", Message(r::kPressRefreshAndRetry));
  row("delete, server gone", EditCommand::Delete, Stage::Writing, K::ConnectionLost,
      r::kDeleteFailed, r::kBecauseConnectionLost);
  row("edit, outcome not known", EditCommand::Edit, Stage::Writing, K::OutcomeUnknown,
      r::kEditFailed, r::kBecauseOutcomeUnknown);
  row("add, numeric field", EditCommand::Add, Stage::Writing, K::NumericField, r::kAddFailed,
      r::kBecauseNumericField);
  row("add, disk full", EditCommand::Add, Stage::Writing, K::DiskFull, r::kAddFailed,
      r::kBecauseDiskFull);
  row("edit, read-only", EditCommand::Edit, Stage::Writing, K::ReadOnly, r::kEditFailed,
      r::kBecauseReadOnly);
  row("delete, damaged file", EditCommand::Delete, Stage::Writing, K::Corrupt, r::kDeleteFailed,
      r::kBecauseCorrupt);
  // Re-reading is the whole work of Refresh, so a failure at that stage is a failed refresh. For
  // Add and Edit the same stage comes after the write, as the next rows show.
  row("refresh, other failure", EditCommand::Refresh, Stage::Rereading, K::Io, r::kRefreshFailed,
      r::kBecauseOther);
  // A write that succeeded is never reported as failed.
  row("add stored, re-read failed", EditCommand::Add, Stage::Rereading, K::Io, r::kAddedNotReread,
      r::kBecauseOther);
  row("edit stored, re-read failed", EditCommand::Edit, Stage::Rereading, K::Busy,
      r::kEditedNotReread, r::kBecauseBusy);
  // The empty headline makes the test expect no report at all: the change is stored, and failing
  // to show an entry afterwards, for instance because the last one was deleted, is not worth a
  // message.
  row("delete done, move failed", EditCommand::Delete, Stage::Showing, K::EmptyTable, {}, {});
  row("add done, show failed", EditCommand::Add, Stage::Showing, K::NoCurrentEntry, {}, {});
}

void EditingTest::a_failure_is_worded_by_what_did_not_happen_and_why() {
  QFETCH(int, command);
  QFETCH(int, stage);
  QFETCH(int, kind);
  QFETCH(QString, headline);
  QFETCH(QString, reason);
  QFETCH(QString, holder);
  // Built by hand, so the wording is tested without a form or a phone book. The holder is empty
  // except in the rows that name a computer.
  const window::CaughtFailure failure{
      static_cast<store::ErrorKind>(kind), "the store's words", {}, holder.toStdString()};
  const std::optional<window::Report> report = window::DescribeEditFailure(
      static_cast<window::EditCommand>(command), static_cast<window::Stage>(stage), failure);
  // Must end the test here: reading the report's fields below needs a value, and these rows expect
  // none.
  if (headline.isEmpty()) {
    QVERIFY(!report.has_value());
    return;
  }
  QVERIFY(report.has_value());
  QCOMPARE(report->headline, headline);
  QCOMPARE(report->reason, reason);
  // The store's own words go into the detail unchanged, whatever the headline and the reason say.
  QCOMPARE(report->detail, QStringLiteral("the store's words"));
}

QALVENOR_WINDOW_SUITE(EditingTest, "editing");
#include "test_editing.moc"
