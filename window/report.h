#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qalvenor::window {

// A message to the user: what did not happen, why, what to do next, and the store's own words.
struct Report {
  QString headline;
  QString reason;
  QString advice;
  QString detail;
};

// Shows a report. The window shows each report through one of these, so tests can answer them.
using Reporter = std::function<void(const Report&)>;

// The program's reporter: a warning message box over `parent`, the store's words as its details.
void ShowReportBox(QWidget* parent, const Report& report);

}  // namespace qalvenor::window
