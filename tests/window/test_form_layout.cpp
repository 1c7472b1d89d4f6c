// The window's controls, captions, places, focus order and settings.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <limits>

#include "tests/window/window_harness.h"
#include "window/form_layout.h"
#include "window/tab_container.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

QWidget* Control(QWidget& form, const char* name) {
  return form.findChild<QWidget*>(QLatin1String(name));
}

// A control's rectangle in the window's client area.
QRect InClientArea(QWidget& form, const char* name) {
  QWidget* control = Control(form, name);
  return QRect(control->mapTo(&form, QPoint(0, 0)), control->size());
}

std::vector<Entry> TwoEntries() {
  return {{"أحمد", "0911", "دمشق"}, {"سارة", "0922", "حلب"}};
}

}  // namespace

class FormLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void every_control_has_its_name_kind_caption_and_container();
  void places_match_the_layout_in_client_pixels_data();
  void places_match_the_layout_in_client_pixels();
  void the_client_area_and_window_settings();
  void font_is_a_bold_arabic_sans_serif_at_975_points();
  void boxes_take_any_length_align_right_and_are_named_by_their_labels();
  void no_button_is_default_and_enter_or_escape_press_nothing();
  void enter_on_a_focused_button_presses_it_as_space_does();
  void opens_on_the_search_tab_with_the_focus_on_the_tab_control();
  void tab_order_follows_the_tab_index_and_skips_the_hidden_tab();
  void switching_tabs_keeps_every_text_and_the_cursor();
  void typing_in_the_other_boxes_starts_nothing();
  void resizing_moves_no_control();
};

void FormLayoutTest::every_control_has_its_name_kind_caption_and_container() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  QWidget* recordTab = Control(*form, "SSTab1Page0");
  QWidget* searchTab = Control(*form, "SSTab1Page1");
  QWidget* frame = Control(*form, "Frame1");
  QCOMPARE(form->objectName(), QStringLiteral("Form1"));
  QVERIFY(recordTab && searchTab && frame);

  struct Expected {
    const char* name;
    const char* className;
    QString caption;
    QWidget* container;
  };
  const Expected expected[] = {
      {"SSTab1", "qalvenor::window::TabContainer", {}, form.get()},
      {"txtNAME", "QLineEdit", {}, recordTab},
      {"txtPHON", "QLineEdit", {}, recordTab},
      {"txtADDERSS", "QLineEdit", {}, recordTab},
      {"TXTN", "QLineEdit", {}, searchTab},
      {"TXTPH", "QLineEdit", {}, searchTab},
      {"TXTAD", "QLineEdit", {}, searchTab},
      {"Label1", "QLabel", QStringLiteral("الاسم"), recordTab},
      {"Label2", "QLabel", QStringLiteral("الهاتف"), recordTab},
      {"Label3", "QLabel", QStringLiteral("العنوان"), recordTab},
      {"Label4", "QLabel", QStringLiteral("الاسم"), searchTab},
      {"Label5", "QLabel", QStringLiteral("الهاتف"), searchTab},
      {"Label6", "QLabel", QStringLiteral("العنوان"), searchTab},
      {"Frame1", "QGroupBox", {}, form.get()},
      {"CMFRIST", "QPushButton", QStringLiteral("الاول"), frame},
      {"CMNEXT", "QPushButton", QStringLiteral("التالي"), frame},
      {"CMPRIV", "QPushButton", QStringLiteral("السابق"), frame},
      {"CMLAST", "QPushButton", QStringLiteral("الاخير"), frame},
      {"CMDEL", "QPushButton", QStringLiteral("حذف"), frame},
      {"CMADD", "QPushButton", QStringLiteral("اضافة"), frame},
      {"CMUP", "QPushButton", QStringLiteral("تعديل"), frame},
      {"CMRE", "QPushButton", QStringLiteral("تنشيط"), frame},
  };
  for (const Expected& control : expected) {
    QWidget* widget = Control(*form, control.name);
    QVERIFY2(widget != nullptr, control.name);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()),
             QString::fromLatin1(control.className));
    QCOMPARE(widget->parentWidget(), control.container);
    if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), control.caption);
    if (auto* button = qobject_cast<QPushButton*>(widget))
      QCOMPARE(button->text(), control.caption);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) QVERIFY(box->text().isEmpty());
  }
  QCOMPARE(static_cast<int>(window::FormLayout().size()), static_cast<int>(std::size(expected)));
  QCOMPARE(qobject_cast<QGroupBox*>(frame)->title(), QString());

  auto* headings = form->findChild<QTabBar*>();
  QCOMPARE(headings->count(), 2);
  QCOMPARE(headings->tabText(0), QStringLiteral("اضافة"));
  QCOMPARE(headings->tabText(1), QStringLiteral("بحث"));
}

void FormLayoutTest::places_match_the_layout_in_client_pixels_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QRect>("clientRect");
  // Literal pixels, worked out by hand from the twips of the layout: boxes and labels from the
  // corner of SSTab1 at (0, 8); buttons from the corner of Frame1 at (8, 208).
  QTest::newRow("SSTab1") << "SSTab1" << QRect(0, 8, 481, 193);
  QTest::newRow("txtNAME") << "txtNAME" << QRect(8, 48, 401, 33);
  QTest::newRow("txtPHON") << "txtPHON" << QRect(8, 96, 401, 33);
  QTest::newRow("txtADDERSS") << "txtADDERSS" << QRect(8, 144, 401, 33);
  QTest::newRow("TXTN") << "TXTN" << QRect(8, 48, 401, 33);
  QTest::newRow("TXTAD") << "TXTAD" << QRect(8, 144, 401, 33);
  QTest::newRow("Label1") << "Label1" << QRect(416, 56, 57, 25);
  QTest::newRow("Label4") << "Label4" << QRect(408, 48, 65, 25);
  QTest::newRow("Label6") << "Label6" << QRect(408, 144, 65, 25);
  QTest::newRow("Frame1") << "Frame1" << QRect(8, 208, 465, 97);
  QTest::newRow("CMFRIST") << "CMFRIST" << QRect(56, 232, 73, 25);
  QTest::newRow("CMLAST") << "CMLAST" << QRect(328, 232, 73, 25);
  QTest::newRow("CMDEL") << "CMDEL" << QRect(56, 264, 73, 25);
  QTest::newRow("CMRE") << "CMRE" << QRect(328, 264, 73, 25);
}

void FormLayoutTest::places_match_the_layout_in_client_pixels() {
  QFETCH(QString, control);
  QFETCH(QRect, clientRect);
  auto form = FormOver(std::filesystem::temp_directory_path());
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QCOMPARE(InClientArea(*form, control.toLatin1().constData()), clientRect);
}

void FormLayoutTest::the_client_area_and_window_settings() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  QCOMPARE(form->size(), QSize(480, 321));
  QCOMPARE(form->windowTitle(), QStringLiteral("Qalvenor"));
  QCOMPARE(form->layoutDirection(), Qt::RightToLeft);
  QVERIFY(form->layout() == nullptr);
  const Qt::WindowFlags flags = form->windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  // Sizable: no fixed size.
  QVERIFY(form->minimumSize() != form->maximumSize());
  const QIcon icon = form->windowIcon();
  QVERIFY(!icon.isNull());
  QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
  const QImage picture = icon.pixmap(32, 32).toImage();
  QVERIFY(picture.pixelColor(16, 16).alpha() > 0);
  // Right to left, and still not mirrored: each label stands to the right of its box.
  QVERIFY(Control(*form, "Label1")->x() > Control(*form, "txtNAME")->x());
  QVERIFY(Control(*form, "CMFRIST")->x() < Control(*form, "CMLAST")->x());
}

void FormLayoutTest::font_is_a_bold_arabic_sans_serif_at_975_points() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  const QFont font = form->font();
  QCOMPARE(font.families().value(0), QStringLiteral("MS Sans Serif"));
  QCOMPARE(font.pointSizeF(), 9.75);
  QCOMPARE(font.weight(), QFont::Bold);
  QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
  const QFontInfo used(Control(*form, "CMADD")->font());
  QVERIFY2(used.family() == QStringLiteral("MS Sans Serif") ||
               used.family() == QStringLiteral("Noto Sans Arabic"),
           qPrintable(used.family()));
  QVERIFY(used.bold());
  QCOMPARE(form->findChild<QTabBar*>()->font(), font);
}

void FormLayoutTest::boxes_take_any_length_align_right_and_are_named_by_their_labels() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  const std::pair<const char*, QString> boxes[] = {
      {"txtNAME", QStringLiteral("الاسم")},      {"txtPHON", QStringLiteral("الهاتف")},
      {"txtADDERSS", QStringLiteral("العنوان")}, {"TXTN", QStringLiteral("الاسم")},
      {"TXTPH", QStringLiteral("الهاتف")},       {"TXTAD", QStringLiteral("العنوان")},
  };
  for (const auto& [name, label] : boxes) {
    auto* box = form->findChild<QLineEdit*>(QLatin1String(name));
    QCOMPARE(box->maxLength(), std::numeric_limits<int>::max());
    QCOMPARE(box->accessibleName(), label);
    QCOMPARE(box->echoMode(), QLineEdit::Normal);
    QVERIFY(!box->isReadOnly());
  }
  // An empty box puts its caret at the right, where right-to-left typing starts.
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  auto* empty = form->findChild<QLineEdit*>(QStringLiteral("TXTN"));
  QVERIFY(empty->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() >
          empty->width() / 2);
}

void FormLayoutTest::no_button_is_default_and_enter_or_escape_press_nothing() {
  FormHarness harness(TwoEntries());
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  int clicks = 0;
  for (QPushButton* button : form.findChildren<QPushButton*>()) {
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
    connect(button, &QPushButton::clicked, &form, [&clicks] { ++clicks; });
  }
  const auto before = harness.CursorEntry();
  for (const char* name : {"SSTab1", "TXTN", "TXTPH"}) {
    QWidget* target = Control(form, name);
    target->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  }
  QCOMPARE(clicks, 0);
  QVERIFY(form.isVisible());
  QCOMPARE(harness.CursorEntry(), before);
  QVERIFY(harness.reports().empty());
}

void FormLayoutTest::enter_on_a_focused_button_presses_it_as_space_does() {
  FormHarness harness({{"أحمد", "0911", "دمشق"}, {"سارة", "0922", "حلب"}, {"محمد", "0933", "حمص"}});
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QPushButton* next = harness.Button("CMNEXT");
  next->setFocus();
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(next));
  QTest::keyClick(next, Qt::Key_Return);
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", "حلب"}));
  QTest::keyClick(next, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(harness.RecordTab(), (Shown{"محمد", "0933", "حمص"}));
  QTest::keyClick(harness.Button("CMFRIST"), Qt::Key_Space);
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));

  // Held down, Enter presses once; Escape and Enter with a modifier press nothing.
  int clicks = 0;
  connect(next, &QPushButton::clicked, &form, [&clicks] { ++clicks; });
  QTest::sendKeyEvent(QTest::KeyAction::Press, next, Qt::Key_Return, QString(), Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(next, &repeat);
  QTest::sendKeyEvent(QTest::KeyAction::Release, next, Qt::Key_Return, QString(), Qt::NoModifier);
  QCOMPARE(clicks, 1);
  QTest::keyClick(next, Qt::Key_Escape);
  QTest::keyClick(next, Qt::Key_Return, Qt::ControlModifier);
  QCOMPARE(clicks, 1);
  QVERIFY(form.isVisible());
}

void FormLayoutTest::opens_on_the_search_tab_with_the_focus_on_the_tab_control() {
  FormHarness harness(TwoEntries());
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  auto* tabs = form.findChild<window::TabContainer*>(QStringLiteral("SSTab1"));
  QCOMPARE(tabs->CurrentTab(), window::kSearchTab);
  QVERIFY(Control(form, "TXTN")->isVisible());
  QVERIFY(!Control(form, "txtNAME")->isVisible());
  QVERIFY(tabs->hasFocus());
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->Headings()));
  QCOMPARE(harness.SearchTab(), Shown{});
  // The first entry waits on the record tab.
  tabs->SelectTab(window::kRecordTab);
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));
}

void FormLayoutTest::tab_order_follows_the_tab_index_and_skips_the_hidden_tab() {
  FormHarness harness(TwoEntries());
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  auto* tabs = form.findChild<window::TabContainer*>(QStringLiteral("SSTab1"));
  const QStringList buttons = {"CMFRIST", "CMNEXT", "CMPRIV", "CMLAST",
                               "CMDEL",   "CMADD",  "CMUP",   "CMRE"};
  const auto visit = [&] {
    QStringList order;
    for (int step = 0; step < 12; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      order << (focus == tabs->Headings() ? QStringLiteral("SSTab1") : focus->objectName());
    }
    return order;
  };
  QCOMPARE(visit(), QStringList({"TXTN", "TXTPH", "TXTAD"}) + buttons + QStringList{"SSTab1"});
  tabs->SelectTab(window::kRecordTab);
  QVERIFY(tabs->hasFocus());
  QCOMPARE(visit(),
           QStringList({"txtNAME", "txtPHON", "txtADDERSS"}) + buttons + QStringList{"SSTab1"});
}

void FormLayoutTest::switching_tabs_keeps_every_text_and_the_cursor() {
  FormHarness harness(TwoEntries());
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* tabs = form.findChild<window::TabContainer*>(QStringLiteral("SSTab1"));
  harness.Box("TXTPH")->setText(QStringLiteral("مكتوب"));
  const Shown record = harness.RecordTab();
  const Shown search = harness.SearchTab();
  const auto cursor = harness.CursorEntry();
  for (int i = 0; i < 5; ++i) {
    // Clicking a heading, as a user would.
    QTabBar* headings = tabs->Headings();
    const int other = 1 - tabs->CurrentTab();
    QTest::mouseClick(headings, Qt::LeftButton, {}, headings->tabRect(other).center());
    QCOMPARE(tabs->CurrentTab(), other);
    QCOMPARE(Control(form, "txtNAME")->isVisible(), other == window::kRecordTab);
    QCOMPARE(Control(form, "TXTN")->isVisible(), other == window::kSearchTab);
  }
  QCOMPARE(harness.RecordTab(), record);
  QCOMPARE(harness.SearchTab(), search);
  QCOMPARE(harness.CursorEntry(), cursor);
}

void FormLayoutTest::typing_in_the_other_boxes_starts_nothing() {
  FormHarness harness(TwoEntries());
  const auto file = FileBytes(harness.file());
  const auto cursor = harness.CursorEntry();
  for (const char* name : {"txtNAME", "txtPHON", "txtADDERSS", "TXTPH", "TXTAD"}) {
    TypeText(harness.Box(name), QStringLiteral("سارة"));
  }
  QCOMPARE(harness.CursorEntry(), cursor);
  QCOMPARE(harness.Box("TXTN")->text(), QString());
  QCOMPARE(FileBytes(harness.file()), file);
}

void FormLayoutTest::resizing_moves_no_control() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  std::vector<std::pair<QWidget*, QRect>> places;
  for (QWidget* child : form->findChildren<QWidget*>())
    places.emplace_back(child, child->geometry());
  for (const QSize size : {QSize(200, 120), QSize(900, 700), QSize(480, 321)}) {
    form->resize(size);
    QCoreApplication::processEvents();
    for (const auto& [child, place] : places) QCOMPARE(child->geometry(), place);
  }
}

QTEST_MAIN(FormLayoutTest)
#include "test_form_layout.moc"
