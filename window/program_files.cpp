#include "window/program_files.h"

#include <QDir>
#include <QFileInfo>

namespace qalvenor::window {
namespace {

QString Beside(const QString& directory, const QString& name) {
  return QDir::toNativeSeparators(directory + QDir::separator() + name);
}

}  // namespace

ProgramFiles ProgramFilesIn(const QString& programDirectory) {
  const QString companion = QStringLiteral("qalvenor-db");
  QString tool = Beside(programDirectory, companion);
  const QString inBuildTree = Beside(programDirectory, QStringLiteral("tools/") + companion);
  if (!QFileInfo::exists(tool) && QFileInfo::exists(inBuildTree)) tool = inBuildTree;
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
