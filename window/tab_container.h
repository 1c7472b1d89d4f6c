#pragma once

#include <QWidget>
#include <array>

class QTabBar;

namespace qalvenor::window {

// A tab control with one row of headings and a page per tab. Each page covers the whole control,
// heading row included, so that a control on a page is placed from the top-left corner of the tab
// control itself. Only the selected page is shown; the heading row stays on top of the pages.
class TabContainer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTabs = 2;

  TabContainer(const std::array<QString, kTabs>& headings, int headingHeight, QWidget* parent);

  QWidget* Page(int tab) const;
  QTabBar* Headings() const { return headings_; }
  int CurrentTab() const;
  void SelectTab(int tab);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowOnlyPage(int tab);

  QTabBar* headings_;
  std::array<QWidget*, kTabs> pages_{};
  int heading_height_;
};

}  // namespace qalvenor::window
