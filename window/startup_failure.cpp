#include "window/startup_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <ostream>

#include "resources/captions.h"
#include "resources/messages.h"
#include "window/hold_words.h"
#include "window/message_details.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;
using store::ErrorKind;

constexpr StartupWording kWordings[] = {
    {ErrorKind::FileMissing, r::kStartupMissing, r::kStartupMissingNext, NextCommand::Create},
    {ErrorKind::NotAFile, r::kStartupNotAFile, r::kStartupNotAFileNext, NextCommand::None},
    {ErrorKind::NotADatabase, r::kStartupOtherKind, r::kStartupOtherKindNext, NextCommand::None},
    {ErrorKind::AccessFormat, r::kStartupAccess, r::kStartupAccessNext, NextCommand::ImportAccess},
    {ErrorKind::MissingTable, r::kStartupNoTable, r::kStartupNoTableNext, NextCommand::None},
    {ErrorKind::MissingField, r::kStartupNoField, r::kStartupNoFieldNext, NextCommand::None},
    {ErrorKind::NoPermission, r::kStartupNoPermission, r::kStartupNoPermissionNext,
     NextCommand::None},
    {ErrorKind::ReadOnly, r::kStartupRefused, r::kStartupRefusedNext, NextCommand::None},
    {ErrorKind::Corrupt, r::kStartupDamaged, r::kStartupDamagedNext, NextCommand::Check},
    {ErrorKind::Busy, r::kStartupBusy, r::kStartupBusyNext, NextCommand::None},
    {ErrorKind::ServerUnreachable, r::kStartupServerUnreachable, r::kStartupServerUnreachableNext,
     NextCommand::None},
    {ErrorKind::ConnectionLost, r::kStartupConnectionLost, r::kStartupConnectionLostNext,
     NextCommand::None},
    {ErrorKind::NoPassword, r::kStartupNoPassword, r::kStartupNoPasswordNext, NextCommand::None},
    {ErrorKind::WrongPassword, r::kStartupWrongPassword, r::kStartupWrongPasswordNext,
     NextCommand::None},
    {ErrorKind::UntrustedServer, r::kStartupUntrustedServer, r::kStartupUntrustedServerNext,
     NextCommand::None},
    {ErrorKind::UnknownRole, r::kStartupUnknownRole, r::kStartupUnknownRoleNext,
     NextCommand::None},
    {ErrorKind::ServerRefused, r::kStartupServerRefused, r::kStartupServerRefusedNext,
     NextCommand::None},
    {ErrorKind::NotGranted, r::kStartupNotGranted, r::kStartupNotGrantedNext, NextCommand::None},
};

// Another computer holds the phone book on a shared folder, named by "%2".
constexpr StartupWording kHeldOnAnotherComputer = {
    ErrorKind::Busy, r::kStartupBusyOnComputer, r::kStartupBusyOnComputerNext, NextCommand::None};

// Any other failure: of the file or the engine, or no store failure at all.
constexpr StartupWording kOtherFailure = {ErrorKind::Io, r::kStartupOther, r::kStartupOtherNext,
                                          NextCommand::Check};

const StartupWording& WordingFor(const std::exception& error) {
  const auto* storeError = dynamic_cast<const store::StoreError*>(&error);
  if (storeError == nullptr) return kOtherFailure;
  if (!storeError->holder().computer.empty()) return kHeldOnAnotherComputer;
  for (const StartupWording& wording : kWordings) {
    if (wording.kind == storeError->kind()) return wording;
  }
  return kOtherFailure;
}

// A command line: the program and the paths shell-quoted, the command's own words as they are.
QString Line(const QString& program, const QString& words, std::initializer_list<QString> paths) {
  QString line = ShellQuoted(program) + QLatin1Char(' ') + words;
  for (const QString& path : paths) line += QLatin1Char(' ') + ShellQuoted(path);
  return line;
}

// The server or the computer a failure names, for the "%2" of its wording.
QString NameOfOther(const std::exception& error) {
  if (const auto* server = dynamic_cast<const store::ServerError*>(&error)) {
    return QString::fromStdString(server->server());
  }
  if (const auto* held = dynamic_cast<const store::StoreError*>(&error);
      held != nullptr && !held->holder().computer.empty()) {
    return QString::fromStdString(held->holder().computer);
  }
  return ToQString(r::kServerNamedInDetails);
}

}  // namespace

std::span<const StartupWording> StartupWordings() {
  return kWordings;
}

QString CommandLine(NextCommand command, const ProgramFiles& files) {
  switch (command) {
    case NextCommand::None:
      return {};
    case NextCommand::Create:
      return Line(files.companion, QStringLiteral("create"), {files.phoneBook});
    case NextCommand::ImportAccess: {
      // The Access file keeps its entries under another name, next to the new phone book; mv -n
      // never overwrites a file that already has that name.
      const QFileInfo phoneBook(files.phoneBook);
      const QString old = phoneBook.dir().filePath(QStringLiteral("db1-access.mdb"));
      return QStringLiteral("mv -n ") + ShellQuoted(files.phoneBook) + QLatin1Char(' ') +
             ShellQuoted(old) + QStringLiteral(" && ") +
             Line(files.companion, QStringLiteral("import"), {old, files.phoneBook});
    }
    case NextCommand::Check:
      return Line(files.companion, QStringLiteral("check"), {files.phoneBook});
  }
  return {};
}

// The hold a refusal tells of, for one that waited for another computer's hold; null otherwise.
const store::Holder* HolderOf(const std::exception& error) {
  const auto* storeError = dynamic_cast<const store::StoreError*>(&error);
  if (storeError == nullptr || storeError->kind() != ErrorKind::Busy) return nullptr;
  return &storeError->holder();
}

Report DescribeStartupFailure(const std::exception& error, const ProgramFiles& files) {
  const StartupWording& wording = WordingFor(error);
  QString advice = ToQString(wording.nextStep);
  const store::Holder* holder = HolderOf(error);
  // When the hold can be taken over, before trying again.
  if (const QString free = holder ? WhenFree(*holder) : QString(); !free.isEmpty()) {
    advice = free + QLatin1Char(' ') + advice;
  }
  // The line or the file a refused connection's next step names.
  if (const auto* server = dynamic_cast<const store::ServerError*>(&error)) {
    advice.replace(QStringLiteral("%3"), QString::fromStdString(server->remedy()));
  }
  const QString command = CommandLine(wording.command, files);
  if (!command.isEmpty()) advice += QLatin1Char('\n') + command;
  QString reason = ToQString(wording.reason);
  if (&wording == &kHeldOnAnotherComputer && holder != nullptr && holder->since_s) {
    reason = ToQString(r::kStartupBusyOnComputerSince)
                 .arg(files.phoneBook, NameOfOther(error), AtLocalTime(*holder->since_s));
  } else if (reason.contains(QStringLiteral("%2"))) {
    reason = reason.arg(files.phoneBook, NameOfOther(error));
  } else {
    reason = reason.arg(files.phoneBook);
  }
  return Report{ToQString(r::kStartupFailed), reason, advice, QString::fromUtf8(error.what())};
}

int ReportStartupFailure(const std::exception& error, const ProgramFiles& files,
                         std::ostream& log) {
  const Report report = DescribeStartupFailure(error, files);
  // The line comes first, so that whoever watches the output learns of the failure without
  // waiting for the box to be answered; it ends with the store's own words.
  QString line = ToQString(r::kWindowTitle) + QStringLiteral(": ") + report.headline +
                 QLatin1Char(' ') + report.reason + QLatin1Char(' ') + report.advice +
                 QStringLiteral(" (") + report.detail + QLatin1Char(')');
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  log << line.toStdString() << std::endl;

  QMessageBox box(QMessageBox::Critical, ToQString(r::kWindowTitle), report.headline,
                  QMessageBox::Ok);
  box.setInformativeText(report.reason + QStringLiteral("\n\n") + report.advice);
  SetDetails(box, report);
  box.exec();
  return 1;
}

}  // namespace qalvenor::window
