#include "window/tab_container.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace qalvenor::window {
namespace {

// A heading row whose headings all take the height the window gives the row.
class HeadingRow : public QTabBar {
 public:
  HeadingRow(int height, QWidget* parent) : QTabBar(parent), height_(height) {}

 protected:
  QSize tabSizeHint(int index) const override {
    return QSize(QTabBar::tabSizeHint(index).width(), height_);
  }
  QSize minimumTabSizeHint(int index) const override {
    return QSize(QTabBar::minimumTabSizeHint(index).width(), height_);
  }

 private:
  int height_;
};

}  // namespace

TabContainer::TabContainer(const std::array<QString, kTabs>& headings, int headingHeight,
                           QWidget* parent)
    : QWidget(parent),
      headings_(new HeadingRow(headingHeight, this)),
      heading_height_(headingHeight) {
  for (int tab = 0; tab < kTabs; ++tab) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("SSTab1Page%1").arg(tab));
    pages_[static_cast<std::size_t>(tab)] = page;
    headings_->addTab(headings[static_cast<std::size_t>(tab)]);
  }
  headings_->setObjectName(QStringLiteral("SSTab1Headings"));
  headings_->setDrawBase(false);
  headings_->setExpanding(false);
  headings_->setUsesScrollButtons(false);
  headings_->setFocusPolicy(Qt::StrongFocus);
  headings_->raise();
  setFocusProxy(headings_);
  connect(headings_, &QTabBar::currentChanged, this, &TabContainer::ShowOnlyPage);
  ShowOnlyPage(headings_->currentIndex());
}

QWidget* TabContainer::Page(int tab) const {
  return pages_.at(static_cast<std::size_t>(tab));
}

int TabContainer::CurrentTab() const {
  return headings_->currentIndex();
}

void TabContainer::SelectTab(int tab) {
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
  frame.initFrom(this);
  frame.rect = QRect(0, heading_height_ - 1, width(), height() - heading_height_ + 1);
  frame.shape = QTabBar::RoundedNorth;
  frame.tabBarSize = headings_->sizeHint();
  frame.tabBarRect = headings_->geometry();
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

}  // namespace qalvenor::window
