// The window's controls, captions, places, focus order and settings.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <limits>

#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/form_layout.h"
#include "window/qt_text.h"
#include "window/tab_container.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

// Compares the built window with the layout table and with fixed expectations. The helpers read
// the table and the widget tree: one finds a widget by object name, others turn a table row into
// the class, parent and client-area rectangle it should have, and one derives the expected Tab
// order. Tests about looks take a form from FormOver, while tests about keys, focus and the cursor
// use a FormHarness filled with entries. Focus and keyboard tests wait until the window is active
// before they send keys. No state passes from one test to the next through this class.
QWidget* Control(QWidget& form, const char* name) {
  return form.findChild<QWidget*>(QLatin1String(name));
}

// A control's rectangle in the window's client area.
QRect InClientArea(QWidget& form, const char* name) {
  // The result of the lookup is used unchecked, so the name has to exist in the form. mapTo adds
  // up the offsets of the parents in between, so a box on a tab page comes out in window
  // coordinates.
  QWidget* control = Control(form, name);
  return QRect(control->mapTo(&form, QPoint(0, 0)), control->size());
}

std::vector<Entry> TwoEntries() {
  return {{"أحمد", "0911", "دمشق"}, {"سارة", "0922", "حلب"}};
}

// Gives null for a name the table lacks. The pointer leads into the storage behind FormLayout, so
// that storage has to outlive this call.
const window::ControlLayout* Layout(const QString& name) {
  for (const window::ControlLayout& control : window::FormLayout()) {
    if (window::ToQString(control.name) == name) return &control;
  }
  return nullptr;
}

// The names are matched exactly against the meta-object's class name, which is that of the most
// derived class with Q_OBJECT. A QLineEdit subclass with its own Q_OBJECT would therefore fail the
// comparison.
const char* ClassOf(window::ControlKind kind) {
  switch (kind) {
    case window::ControlKind::TabControl:
      return "qalvenor::window::TabContainer";
    case window::ControlKind::TextBox:
      return "QLineEdit";
    case window::ControlKind::Label:
      return "QLabel";
    case window::ControlKind::Frame:
      return "QGroupBox";
    case window::ControlKind::PushButton:
      return "QPushButton";
  }
  return "";
}

// Boxes and labels have a page widget as parent, not SSTab1 itself, although their places are
// counted from the corner of SSTab1. The parent and the origin of a control are for that reason
// worked out separately.
QWidget* ContainerOf(QWidget& form, window::Container container) {
  switch (container) {
    case window::Container::Window:
      return &form;
    case window::Container::RecordTab:
      return Control(form, "SSTab1Page0");
    case window::Container::SearchTab:
      return Control(form, "SSTab1Page1");
    case window::Container::Frame1:
      return Control(form, "Frame1");
  }
  return nullptr;
}

// The controls that Tab visits from the tab control, in the table's tab index order: the boxes of
// the tab shown, then the buttons, and back to the tab control.
QStringList TabVisits(int shownTab) {
  std::vector<const window::ControlLayout*> byTabIndex;
  for (const window::ControlLayout& control : window::FormLayout()) byTabIndex.push_back(&control);
  // std::sort does not keep the order of equal elements, so the result is fixed only because tab
  // indexes are unique, which the table test checks.
  std::sort(byTabIndex.begin(), byTabIndex.end(),
            [](const auto* a, const auto* b) { return a->tabIndex < b->tabIndex; });
  // The controls of the tab not shown are hidden, and Qt skips hidden widgets when Tab moves the
  // focus.
  const window::Container hidden =
      shownTab == window::kRecordTab ? window::Container::SearchTab : window::Container::RecordTab;
  QStringList order;
  for (const window::ControlLayout* control : byTabIndex) {
    if (control->kind == window::ControlKind::Label ||
        control->kind == window::ControlKind::Frame || control->container == hidden) {
      continue;
    }
    order << window::ToQString(control->name);
  }
  // The tab control comes first in the table, so a visit from it ends on it.
  order.move(order.indexOf(QStringLiteral("SSTab1")), order.size() - 1);
  return order;
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them as separate tests, which
// is why the moc output is included at the end. The table and twips tests need no form; the others
// build their own.
class FormLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void every_control_follows_the_layout_table();
  void the_layout_table_is_whole_and_right_to_left();
  void twips_become_pixels_at_15_to_the_pixel_rounded();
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

// Works in both directions: the loop over the table catches a missing or misplaced widget, and the
// later loop over the widgets catches a box or button the table does not list.
void FormLayoutTest::every_control_follows_the_layout_table() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QCOMPARE(form->objectName(), QStringLiteral("Form1"));
  QWidget* tabControl = Control(*form, "SSTab1");
  QWidget* frame = Control(*form, "Frame1");
  // A failed QVERIFY returns from the test, so the pointers are dereferenced further down only
  // when both lookups succeeded.
  QVERIFY(tabControl && frame);
  for (const window::ControlLayout& control : window::FormLayout()) {
    // The table gives a name as pointer and length. QByteArray copies it and adds the closing zero
    // that Control and the failure message need.
    const QByteArray name = QByteArray(control.name.data(), static_cast<int>(control.name.size()));
    QWidget* widget = Control(*form, name.constData());
    QVERIFY2(widget != nullptr, name.constData());
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()),
             QString::fromLatin1(ClassOf(control.kind)));
    QCOMPARE(widget->parentWidget(), ContainerOf(*form, control.container));
    const QString caption = window::ToQString(control.caption);
    if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), caption);
    if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), caption);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) QVERIFY(box->text().isEmpty());
    // Boxes and labels stand from the corner of SSTab1, its heading row included, and not from
    // the page under the headings; buttons from the corner of Frame1, its border included.
    QPoint origin(0, 0);
    if (control.container == window::Container::RecordTab ||
        control.container == window::Container::SearchTab) {
      // Table places count from the container's corner, while the widget's rectangle is read in
      // window coordinates, so the container's own offset has to be added. A control placed
      // directly in the window keeps the origin (0, 0).
      origin = tabControl->mapTo(form.get(), QPoint(0, 0));
    } else if (control.container == window::Container::Frame1) {
      origin = frame->mapTo(form.get(), QPoint(0, 0));
    }
    QCOMPARE(InClientArea(*form, name.constData()),
             window::ToPixels(control.place).translated(origin));
  }
  // Nothing the user can reach stands outside the table.
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    // findChildren goes down the whole tree and also returns helpers such as the tab pages and the
    // tab bar, which have no row in the table.
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QPushButton*>(widget)) continue;
    QVERIFY2(Layout(widget->objectName()) != nullptr, qPrintable(widget->objectName()));
  }
  // The loop over the table compares captions for labels and buttons only, so the frame's title
  // needs its own check.
  QCOMPARE(qobject_cast<QGroupBox*>(frame)->title(), QString());

  auto* headings = form->findChild<QTabBar*>();
  QCOMPARE(headings->count(), 2);
  QCOMPARE(headings->tabText(0), QStringLiteral("اضافة"));
  QCOMPARE(headings->tabText(1), QStringLiteral("بحث"));
}

// What the table does not say by itself: one name and one tab index for each control, each inside
// the window and inside its container (boxes and labels below the tab headings), no box, label or
// button over another of its kind, and each label to the right of the box it names, on its row,
// as right-to-left reading wants it.
void FormLayoutTest::the_layout_table_is_whole_and_right_to_left() {
  using window::Container;
  // Both nested loops below walk this one object, because a control is told apart from itself by
  // its address.
  const auto layout = window::FormLayout();
  QSet<QString> names;
  QSet<int> tabIndexes;
  for (const window::ControlLayout& control : layout) {
    names.insert(window::ToQString(control.name));
    tabIndexes.insert(control.tabIndex);
    // Together with the uniqueness check below, this range makes the tab indexes a gapless run: n
    // different values from 0 to n - 1.
    QVERIFY(control.tabIndex >= 0 && control.tabIndex < static_cast<int>(layout.size()));
  }
  // A set drops duplicates, so equal sizes mean that no name occurs twice.
  QCOMPARE(names.size(), static_cast<qsizetype>(layout.size()));
  QCOMPARE(tabIndexes.size(), static_cast<qsizetype>(layout.size()));

  const QRect client(0, 0, window::ToPixels(window::kClientWidthTwips),
                     window::ToPixels(window::kClientHeightTwips));
  const QRect tabs = window::ToPixels(Layout("SSTab1")->place);
  const QRect frame = window::ToPixels(Layout("Frame1")->place);
  // Starts at (0, 0) because the places of boxes and labels count from the corner of the tab
  // control, not from that of the window.
  const QRect heading(0, 0, tabs.width(), window::ToPixels(window::kTabHeadingHeightTwips));
  for (const window::ControlLayout& control : layout) {
    const QString name = window::ToQString(control.name);
    const QRect place = window::ToPixels(control.place);
    // A width or height of 7 twips or less would round to 0 pixels and leave an empty rectangle.
    QVERIFY2(!place.isEmpty(), qPrintable(name));
    switch (control.container) {
      case Container::Window:
        // The tab control runs a pixel past the right edge: 7215 twips in a client area of 7200.
        QVERIFY2(client.adjusted(0, 0, 1, 0).contains(place), qPrintable(name));
        break;
      case Container::RecordTab:
      case Container::SearchTab:
        // Only the size of the container matters here, since the place is already relative to its
        // corner.
        QVERIFY2(QRect(QPoint(0, 0), tabs.size()).contains(place), qPrintable(name));
        QVERIFY2(!place.intersects(heading), qPrintable(name));
        break;
      case Container::Frame1:
        QVERIFY2(QRect(QPoint(0, 0), frame.size()).contains(place), qPrintable(name));
        break;
    }
    for (const window::ControlLayout& other : layout) {
      // Controls in different containers have different origins, and the two tab pages take turns
      // in the same area, so only neighbours in one container are compared. Different kinds are
      // left out because a label may reach a pixel into its box.
      if (&other == &control || other.container != control.container ||
          other.kind != control.kind) {
        continue;
      }
      QVERIFY2(!place.intersects(window::ToPixels(other.place)),
               qPrintable(name + " overlaps " + window::ToQString(other.name)));
    }
    if (control.kind != window::ControlKind::Label) continue;
    const window::ControlLayout* box = Layout(window::ToQString(control.names));
    QVERIFY2(box != nullptr && box->kind == window::ControlKind::TextBox, qPrintable(name));
    QCOMPARE(box->container, control.container);
    // QRect::right() is left + width - 1, the last column inside the box. With a box at x 10 and
    // width 100 it is 109: a label starting at 109 shares one column and passes, one starting at
    // 108 fails. The centre check also keeps a label from lying mostly over the box.
    const QRect boxPlace = window::ToPixels(box->place);
    // Label4 and Label6 reach a pixel into their boxes, as the layout gives them.
    QVERIFY2(place.left() >= boxPlace.right() && place.center().x() > boxPlace.right(),
             qPrintable(name));
    // Being on the same row means sharing at least one pixel row; the tops need not be equal.
    QVERIFY2(place.top() <= boxPlace.bottom() && boxPlace.top() <= place.bottom(),
             qPrintable(name));
  }
  // The tab control and the frame are of different kinds, so the pairwise check above passes them
  // over.
  QVERIFY(!tabs.intersects(frame));
}

// The conversion the table relies on: 15 twips to the pixel, to the nearest pixel.
void FormLayoutTest::twips_become_pixels_at_15_to_the_pixel_rounded() {
  // 7 / 15 is 0.47 and gives 0, 8 / 15 is 0.53 and gives 1, and 295 / 15 is 19.67 and gives 20. As
  // 15 is odd, a whole number of twips never falls exactly halfway between two pixels.
  const std::pair<int, int> cases[] = {{0, 0},      {7, 0},     {8, 1},      {15, 1},
                                       {120, 8},    {295, 20},  {6015, 401}, {7200, 480},
                                       {4815, 321}, {7215, 481}};
  for (const auto& [twips, pixels] : cases) QCOMPARE(window::ToPixels(twips), pixels);
  // The last two numbers are width and height, not a far corner: 6975 / 15 = 465 and 1455 / 15 =
  // 97.
  QCOMPARE(window::ToPixels(window::Twips{120, 3120, 6975, 1455}), QRect(8, 208, 465, 97));
}

void FormLayoutTest::the_client_area_and_window_settings() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  // size() leaves out the window frame, so this is the client area: 7200 / 15 = 480 and 4815 / 15
  // = 321.
  QCOMPARE(form->size(), QSize(480, 321));
  QCOMPARE(form->windowTitle(), QStringLiteral("Qalvenor"));
  QCOMPARE(form->layoutDirection(), Qt::RightToLeft);
  // A layout manager would place the children itself and override the positions from the table.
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
  // Exactly one size is expected, so a second picture in the icon would fail here. The pixel near
  // the middle then shows that the picture is not blank.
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
  // QFont holds what was asked for, QFontInfo what the system really supplies. Where the first
  // family is not installed, the Arabic fallback is accepted as well.
  const QFontInfo used(Control(*form, "CMADD")->font());
  QVERIFY2(used.family() == QStringLiteral("MS Sans Serif") ||
               used.family() == QStringLiteral("Noto Sans Arabic"),
           qPrintable(used.family()));
  QVERIFY(used.bold());
  QCOMPARE(form->findChild<QTabBar*>()->font(), font);
}

void FormLayoutTest::boxes_take_any_length_align_right_and_are_named_by_their_labels() {
  auto form = FormOver(std::filesystem::temp_directory_path());
  for (const window::ControlLayout& control : window::FormLayout()) {
    if (control.kind != window::ControlKind::TextBox) continue;
    auto* box = form->findChild<QLineEdit*>(window::ToQString(control.name));
    // QLineEdit stops at 32767 characters by default, so the limit has to be raised explicitly for
    // this to hold.
    QCOMPARE(box->maxLength(), std::numeric_limits<int>::max());
    QCOMPARE(box->echoMode(), QLineEdit::Normal);
    QVERIFY(!box->isReadOnly());
  }
  int named = 0;
  for (const window::ControlLayout& label : window::FormLayout()) {
    if (label.names.empty()) continue;
    auto* box = form->findChild<QLineEdit*>(window::ToQString(label.names));
    // A screen reader announces the accessible name, so a box is read out with the caption of the
    // label beside it.
    QCOMPARE(box->accessibleName(), window::ToQString(label.caption));
    ++named;
  }
  // Guards the loop itself: without the count, a table whose labels name no box would pass
  // unnoticed.
  QCOMPARE(named, 6);
  // An empty box puts its caret at the right, where right-to-left typing starts.
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  auto* empty = form->findChild<QLineEdit*>(QStringLiteral("TXTN"));
  // The caret rectangle is in the box's own coordinates, so it can be compared directly with half
  // the box's width.
  QVERIFY(empty->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() >
          empty->width() / 2);
}

void FormLayoutTest::no_button_is_default_and_enter_or_escape_press_nothing() {
  FormHarness harness(TwoEntries());
  window::Form1& form = harness.form();
  form.show();
  // Being exposed is not enough here: QApplication::focusWidget() is null until a window of the
  // application is active.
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
    // The keys go to whatever holds the focus, not to the target, because SSTab1 hands its focus
    // on to its tab bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  }
  QCOMPARE(clicks, 0);
  // Escape closes an ordinary dialog, so the form must still be on screen after it.
  QVERIFY(form.isVisible());
  QCOMPARE(harness.CursorEntry(), before);
  QVERIFY(harness.reports().empty());
}

void FormLayoutTest::enter_on_a_focused_button_presses_it_as_space_does() {
  // Three entries let two presses of Next in a row land on different texts, so a press that does
  // nothing cannot pass.
  FormHarness harness({{"أحمد", "0911", "دمشق"}, {"سارة", "0922", "حلب"}, {"محمد", "0933", "حمص"}});
  window::Form1& form = harness.form();
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QPushButton* next = harness.Button("CMNEXT");
  next->setFocus();
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(next));
  QTest::keyClick(next, Qt::Key_Return);
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", "حلب"}));
  // The Enter key of the number pad arrives with KeypadModifier set. It must still count as plain
  // Enter, unlike the press with Control further down.
  QTest::keyClick(next, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(harness.RecordTab(), (Shown{"محمد", "0933", "حمص"}));
  QTest::keyClick(harness.Button("CMFRIST"), Qt::Key_Space);
  QCOMPARE(harness.RecordTab(), (Shown{"أحمد", "0911", "دمشق"}));

  // Held down, Enter presses once; Escape and Enter with a modifier press nothing.
  int clicks = 0;
  connect(next, &QPushButton::clicked, &form, [&clicks] { ++clicks; });
  QTest::sendKeyEvent(QTest::KeyAction::Press, next, Qt::Key_Return, QString(), Qt::NoModifier);
  // The final true marks the event as an auto-repeat. It is built by hand and sent between press
  // and release, as a keyboard does while the key is held.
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
  // hasFocus() on a widget follows its focus proxy, so the tab control reports the focus while the
  // widget that really holds it is the tab bar.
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
  const auto visit = [&] {
    QStringList order;
    // Twelve steps make one full round and end on the tab control, where the round began. The size
    // check below ties this number to the table.
    for (int step = 0; step < 12; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      order << (focus == tabs->Headings() ? QStringLiteral("SSTab1") : focus->objectName());
    }
    return order;
  };
  QCOMPARE(TabVisits(window::kSearchTab).size(), 12);
  QCOMPARE(visit(), TabVisits(window::kSearchTab));
  tabs->SelectTab(window::kRecordTab);
  // The second round must start from the tab control too, or its order would come out shifted.
  QVERIFY(tabs->hasFocus());
  QCOMPARE(visit(), TabVisits(window::kRecordTab));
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
  // Starting on the search tab, five clicks go record, search, record, search, record, so both
  // directions are taken more than once.
  for (int i = 0; i < 5; ++i) {
    // Clicking a heading, as a user would.
    QTabBar* headings = tabs->Headings();
    // The tabs are numbered 0 and 1, so subtracting from 1 gives the other one.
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
  // TXTN is left out on purpose. The text typed is the name of the second entry, so a search
  // started by one of these boxes could find it and move the cursor off the first.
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
  // One size smaller than the form, one larger, and then the original 480 by 321, to catch a
  // control that shifts and does not come back.
  for (const QSize size : {QSize(200, 120), QSize(900, 700), QSize(480, 321)}) {
    form->resize(size);
    // Resize and layout work may still be queued, and has to run before the geometry is read.
    QCoreApplication::processEvents();
    for (const auto& [child, place] : places) QCOMPARE(child->geometry(), place);
  }
}

QALVENOR_WINDOW_SUITE(FormLayoutTest, "form_layout");
#include "test_form_layout.moc"
