#include "window/failure_report.h"

#include "resources/messages.h"
#include "window/form_layout.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;
using store::ErrorKind;

QString StoredText(const std::optional<std::string>& value) {
  if (!value) return ToQString(r::kNoValue);
  return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
}

QString ChangedElsewhere(const Failure& failure) {
  QString reason = ToQString(r::kBecauseChanged);
  if (!failure.stored)
    return reason.arg(ToQString(r::kNoValue), ToQString(r::kNoValue), ToQString(r::kNoValue));
  const Entry& stored = *failure.stored;
  return reason.arg(StoredText(stored.name), StoredText(stored.phone), StoredText(stored.address));
}

QString Headline(EditCommand command, Stage stage) {
  if (stage == Stage::Rereading && command == EditCommand::Add)
    return ToQString(r::kAddedNotReread);
  if (stage == Stage::Rereading && command == EditCommand::Edit) {
    return ToQString(r::kEditedNotReread);
  }
  switch (command) {
    case EditCommand::Add:
      return ToQString(r::kAddFailed);
    case EditCommand::Edit:
      return ToQString(r::kEditFailed);
    case EditCommand::Delete:
      return ToQString(r::kDeleteFailed);
    case EditCommand::Refresh:
      return ToQString(r::kRefreshFailed);
  }
  return {};
}

QString Advice(EditCommand command, Stage stage, const Failure& failure) {
  // After a successful write there is nothing typed left to keep.
  if (stage != Stage::Writing && command != EditCommand::Refresh) return {};
  if (failure.kind == ErrorKind::Conflict && command == EditCommand::Edit) {
    return ToQString(r::kEditAgainToOverwrite);
  }
  if (failure.kind == ErrorKind::Conflict && command == EditCommand::Delete) {
    return ToQString(r::kDeleteAgainToRemove);
  }
  if (command == EditCommand::Delete) return {};
  return ToQString(r::kTypedTextsKept);
}

}  // namespace

QString ReasonFor(const Failure& failure) {
  switch (failure.kind) {
    case ErrorKind::ReadOnly:
      return ToQString(r::kBecauseReadOnly);
    case ErrorKind::Busy:
      return ToQString(r::kBecauseBusy);
    case ErrorKind::DiskFull:
      return ToQString(r::kBecauseDiskFull);
    case ErrorKind::NoCurrentEntry:
      return ToQString(r::kBecauseNoCurrentEntry);
    case ErrorKind::EmptyTable:
      return ToQString(r::kBecauseEmpty);
    case ErrorKind::Gone:
      return ToQString(r::kBecauseGone);
    case ErrorKind::Conflict:
      return ChangedElsewhere(failure);
    case ErrorKind::Corrupt:
      return ToQString(r::kBecauseCorrupt);
    case ErrorKind::NotOpen:
      return ToQString(r::kBecauseNotOpen);
    default:
      return ToQString(r::kBecauseOther);
  }
}

std::optional<Report> DescribeEditFailure(EditCommand command, Stage stage,
                                          const Failure& failure) {
  if (stage == Stage::Showing) return std::nullopt;
  return Report{Headline(command, stage), ReasonFor(failure), Advice(command, stage, failure),
                QString::fromStdString(failure.message)};
}

}  // namespace qalvenor::window
