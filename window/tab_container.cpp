/*
 * Draws a row of headings over stacked pages and describes that row to screen readers. The tab
 * bar's current index is the only record of the selection: a click, a key, SelectTab or a screen
 * reader's press changes it, and its currentChanged signal makes ShowOnlyPage switch the pages.
 * The accessible classes keep no copy of the state but read it from the tab bar at each query. The
 * row's interface creates one interface per heading on demand and owns it until it is destroyed
 * itself.
 */
#include "window/tab_container.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <map>

namespace qalvenor::window {
namespace {

// A heading row whose headings all take the height the window gives the row.
class HeadingRow : public QTabBar {
 public:
  HeadingRow(int height, QWidget* parent) : QTabBar(parent), height_(height) {}

 protected:
  // The tab bar lays out its tabs from these hints: the width still follows the heading's text,
  // while the height is fixed.
  QSize tabSizeHint(int index) const override {
    return QSize(QTabBar::tabSizeHint(index).width(), height_);
  }
  QSize minimumTabSizeHint(int index) const override {
    return QSize(QTabBar::minimumTabSizeHint(index).width(), height_);
  }

 private:
  int height_;
};

// One heading, as a screen reader sees it: a page tab that is selected while its page shows and
// that its press action selects.
class HeadingAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  HeadingAccessible(QTabBar* row, int index) : row_(row), index_(index) {}

  bool isValid() const override { return Row() != nullptr; }
  // A heading is no QObject, only an index in the row, so its interface has to be registered and
  // deleted by hand.
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(row_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    QTabBar* row = Row();
    return t == QAccessible::Name && row != nullptr ? row->tabText(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    QTabBar* row = Row();
    if (row == nullptr) return {};
    const QRect tab = row->tabRect(index_);
    // tabRect is relative to the row, while accessibility wants screen coordinates.
    return QRect(row->mapToGlobal(tab.topLeft()), tab.size());
  }
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QAccessible::State state() const override {
    QAccessible::State state;
    QTabBar* row = Row();
    if (row == nullptr) return state;
    const bool current = row->currentIndex() == index_;
    state.invisible = !row->isVisible();
    state.focusable = true;
    // Keyboard focus belongs to the row as a whole, so the current heading alone reports it.
    state.focused = current && row->hasFocus();
    state.selectable = true;
    state.selected = current;
    state.disabled = !row->isTabEnabled(index_);
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast moves the pointer to the second base class; a plain `this` turned into void* would
    // point at the wrong one.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    QTabBar* row = Row();
    // Takes the same path as a click, so the page changes through currentChanged.
    if (row != nullptr && action == pressAction()) row->setCurrentIndex(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Null once the row is destroyed or has too few tabs for this index. A screen reader may still
  // hold the interface then, so the methods that use the row test this first.
  QTabBar* Row() const {
    QTabBar* row = row_.data();
    return row != nullptr && index_ < row->count() ? row : nullptr;
  }

  QPointer<QTabBar> row_;
  int index_;
};

// The heading row as a list of its page tabs and nothing else: the scroll buttons that a tab bar
// keeps, hidden, never show in a row that fits its headings.
class HeadingRowAccessible : public QAccessibleWidget {
 public:
  explicit HeadingRowAccessible(QTabBar* row) : QAccessibleWidget(row, QAccessible::PageTabList) {}
  ~HeadingRowAccessible() override {
    // With no QObject behind them, the headings are not removed from Qt's registry when a widget
    // dies.
    for (const auto& [index, id] : headings_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return Row()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= Row()->count()) return nullptr;
    // A heading keeps the interface made at its first request, so asking for child 1 twice gives
    // the same object and indexOfChild can find it by address.
    if (const auto found = headings_.find(index); found != headings_.end())
      return QAccessible::accessibleInterface(found->second);
    auto* heading = new HeadingAccessible(Row(), index);
    headings_[index] = QAccessible::registerAccessibleInterface(heading);
    return heading;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const auto& [index, id] : headings_) {
      if (QAccessible::accessibleInterface(id) == child) return index;
    }
    // Also the answer for a heading that child() has not yet made.
    return -1;
  }
  QAccessibleInterface* focusChild() const override {
    return Row()->hasFocus() ? child(Row()->currentIndex()) : nullptr;
  }
  // Named by the heading of the page shown.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return Row()->tabText(Row()->currentIndex());
    return QAccessibleWidget::text(t);
  }

 private:
  QTabBar* Row() const { return static_cast<QTabBar*>(widget()); }

  mutable std::map<int, QAccessible::Id> headings_;
};

// HeadingRow declares no Q_OBJECT, so its class name reads as QTabBar; the cast tells it from
// other tab bars. Null leaves an object to the other factories.
QAccessibleInterface* HeadingRowInterface(const QString&, QObject* object) {
  if (auto* row = dynamic_cast<HeadingRow*>(object)) return new HeadingRowAccessible(row);
  return nullptr;
}

}  // namespace

TabContainer::TabContainer(const std::array<QString, kTabs>& headings, int headingHeight,
                           QWidget* parent)
    : QWidget(parent),
      headings_(new HeadingRow(headingHeight, this)),
      heading_height_(headingHeight) {
  // The static makes the first container install the factory for the whole process, and later ones
  // skip it.
  static const bool accessible = (QAccessible::installFactory(HeadingRowInterface), true);
  (void)accessible;
  for (int tab = 0; tab < kTabs; ++tab) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("SSTab1Page%1").arg(tab));
    pages_[static_cast<std::size_t>(tab)] = page;
    headings_->addTab(headings[static_cast<std::size_t>(tab)]);
  }
  headings_->setObjectName(QStringLiteral("SSTab1Headings"));
  // The line under the headings is part of the frame that paintEvent draws.
  headings_->setDrawBase(false);
  headings_->setExpanding(false);
  headings_->setUsesScrollButtons(false);
  headings_->setFocusPolicy(Qt::StrongFocus);
  // The pages were created after the row and so lie above it; without this they would cover the
  // headings.
  headings_->raise();
  setFocusProxy(headings_);
  // Connected only now because adding the first tab already emits currentChanged, when the second
  // page is still null. The direct call below makes up for that missed signal.
  connect(headings_, &QTabBar::currentChanged, this, &TabContainer::ShowOnlyPage);
  ShowOnlyPage(headings_->currentIndex());
}

QWidget* TabContainer::Page(int tab) const {
  // An index outside the pages throws std::out_of_range; -1 does too, as it converts to a huge
  // unsigned value.
  return pages_.at(static_cast<std::size_t>(tab));
}

int TabContainer::CurrentTab() const {
  return headings_->currentIndex();
}

void TabContainer::SelectTab(int tab) {
  // The signal shows the page; selecting the current tab again emits nothing.
  headings_->setCurrentIndex(tab);
}

void TabContainer::ShowOnlyPage(int tab) {
  for (int i = 0; i < kTabs; ++i) pages_[static_cast<std::size_t>(i)]->setVisible(i == tab);
}

void TabContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  headings_->setGeometry(0, 0, width(), heading_height_);
  for (QWidget* page : pages_) page->setGeometry(rect());
}

void TabContainer::paintEvent(QPaintEvent*) {
  // The page's border, below the heading row.
  QStyleOptionTabWidgetFrame frame;
  // initFrom sets the rectangle to the whole widget, so it has to come before the narrower one.
  frame.initFrom(this);
  // The frame overlaps the row's last pixel line so that border and headings join. With a heading
  // height of 20 in a control 100 high, it starts at 19 and is 81 high, ending at the bottom edge.
  frame.rect = QRect(0, heading_height_ - 1, width(), height() - heading_height_ + 1);
  frame.shape = QTabBar::RoundedNorth;
  frame.tabBarSize = headings_->sizeHint();
  frame.tabBarRect = headings_->geometry();
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

}  // namespace qalvenor::window
