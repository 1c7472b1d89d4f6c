#include "window/startup_failure.h"

#include <QMessageBox>
#include <ostream>

#include "resources/captions.h"
#include "resources/messages.h"
#include "store/error.h"
#include "window/form_layout.h"

namespace qalvenor::window {
namespace {

bool IsAccessFormat(const std::exception& error) {
  const auto* storeError = dynamic_cast<const store::StoreError*>(&error);
  return storeError != nullptr && storeError->kind() == store::ErrorKind::AccessFormat;
}

}  // namespace

int ReportStartupFailure(const std::exception& error, std::ostream& log) {
  const QString summary = ToQString(resources::kStartupFailed);
  QString explanation = QString::fromUtf8(error.what());
  if (IsAccessFormat(error))
    explanation += QStringLiteral("\n\n") + ToQString(resources::kStartupAccessFormat);

  // The line comes first, so that whoever watches the output learns of the failure without
  // waiting for the box to be answered.
  const QString line = ToQString(resources::kWindowTitle) + QStringLiteral(": ") + summary +
                       QLatin1Char(' ') +
                       QString(explanation).replace(QStringLiteral("\n\n"), QStringLiteral(" "));
  log << line.toStdString() << std::endl;

  QMessageBox box(QMessageBox::Critical, ToQString(resources::kWindowTitle), summary,
                  QMessageBox::Ok);
  box.setInformativeText(explanation);
  box.exec();
  return 1;
}

}  // namespace qalvenor::window
