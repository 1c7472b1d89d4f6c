/*
 * Builds a report's details as plain lines, puts them in a message box and then opens the box's
 * text area to the keyboard. The text has to be set first, because setting it is what creates the
 * text area that is looked up afterwards.
 */
#include "window/message_details.h"

#include <QMessageBox>
#include <QStringList>
#include <QTextEdit>

#include "resources/details.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;

QString OneLine(QString text) {
  return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

}  // namespace

QString DetailsText(const Report& report) {
  if (report.detail.isEmpty()) return {};
  // Only the headline is flattened to one line; a command that follows a line break in the advice
  // keeps its own line.
  QStringList lines{ToQString(r::kDetailsWhat).arg(OneLine(report.headline)),
                    ToQString(r::kDetailsWhy).arg(report.reason)};
  if (!report.advice.isEmpty()) lines << ToQString(r::kDetailsNext).arg(report.advice);
  lines << QString() << ToQString(r::kDetailsStoreWords) << report.detail;
  return lines.join(QLatin1Char('\n'));
}

void SetDetails(QMessageBox& box, const Report& report) {
  box.setDetailedText(DetailsText(report));
  // The toolkit's details box takes no focus: a keyboard user could show it but not read it.
  auto* details = box.findChild<QTextEdit*>();
  // An empty details text leaves nothing to find here.
  if (details == nullptr) return;
  details->setFocusPolicy(Qt::StrongFocus);
  // Tab moves on to the next control instead of being kept by the text area.
  details->setTabChangesFocus(true);
  details->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  details->setAccessibleName(ToQString(r::kDetailsBoxName));
}

}  // namespace qalvenor::window
