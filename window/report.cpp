/*
 * Shows a report in a modal warning box, with the reason and advice under the headline, and
 * returns once the box is closed.
 */
#include "window/report.h"

#include <QMessageBox>

#include "resources/captions.h"
#include "window/message_details.h"
#include "window/qt_text.h"

namespace qalvenor::window {

void ShowReportBox(QWidget* parent, const Report& report) {
  QMessageBox box(QMessageBox::Warning, ToQString(resources::kWindowTitle), report.headline,
                  QMessageBox::Ok, parent);
  QString informative = report.reason;
  // Without advice no blank paragraph trails the reason.
  if (!report.advice.isEmpty()) informative += QStringLiteral("\n\n") + report.advice;
  box.setInformativeText(informative);
  SetDetails(box, report);
  box.exec();
}

}  // namespace qalvenor::window
