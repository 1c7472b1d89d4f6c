#include "window/application_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "resources/icon.h"

namespace qalvenor::window {

void PrepareApplication(QApplication& app) {
  auto* translator = new QTranslator(&app);
  // Without the translation the buttons of a message box stay in English; nothing else changes.
  if (translator->load(QLocale(QLocale::Arabic), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }
  QApplication::setLayoutDirection(Qt::RightToLeft);
  QApplication::setWindowIcon(resources::ApplicationIcon());
}

}  // namespace qalvenor::window
