#include "window/program_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qalvenor::window {
namespace {

QString Beside(const QString& directory, const QString& name) {
  return QDir::toNativeSeparators(directory + QDir::separator() + name);
}

// Whether the program runs from the folder a system install puts it in. A build configured for
// one knows that folder; a build tree's program, or one installed into a folder of its own, never
// runs from it.
bool InstalledIntoSystem() {
#ifdef QALVENOR_SYSTEM_BINDIR
  const QString bindir = QFileInfo(QStringLiteral(QALVENOR_SYSTEM_BINDIR)).canonicalFilePath();
  return !bindir.isEmpty() && bindir == QCoreApplication::applicationDirPath();
#else
  return false;
#endif
}

}  // namespace

QString ProgramFolder() {
  if (!InstalledIntoSystem()) return QCoreApplication::applicationDirPath();
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/qalvenor");
  // Where it cannot be made, opening the phone book in it fails and says why.
  QDir().mkpath(folder);
  return folder;
}

ProgramFiles ProgramFilesIn(const QString& programDirectory) {
  const QString companion = QStringLiteral("qalvenor-db");
  QString tool = Beside(programDirectory, companion);
  const QString inBuildTree = Beside(programDirectory, QStringLiteral("tools/") + companion);
  if (!QFileInfo::exists(tool) && QFileInfo::exists(inBuildTree)) tool = inBuildTree;
  if (!QFileInfo::exists(tool) && InstalledIntoSystem()) {
    tool = Beside(QCoreApplication::applicationDirPath(), companion);
  }
  return {Beside(programDirectory, QStringLiteral("db1.mdb")), tool};
}

QString ShellQuoted(const QString& argument) {
  // Inside single quotes nothing is special but the single quote itself, which ends the quoting,
  // is written escaped, and opens it again.
  QString quoted = argument;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace qalvenor::window
