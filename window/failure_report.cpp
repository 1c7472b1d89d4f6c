/*
 * Builds the Report for a command that failed: a headline, a reason, advice, and the store's own
 * message as details. The command and the stage it reached choose the headline and the advice; the
 * error kind chooses the reason, filled in from the holder or the stored entry where needed. An
 * Edit conflict is worded from the per-field merge instead. Where another program changed or
 * deleted the entry, the advice also says when the re-read failed.
 */
#include "window/failure_report.h"

#include <QStringList>

#include "resources/captions.h"
#include "resources/messages.h"
#include "window/hold_words.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;
using store::ErrorKind;

// Indexed by FieldId, so the labels must stay in the order of EntryOf's fields.
constexpr EntryOf<std::u16string_view> kBoxLabels = {r::kNameLabel, r::kPhoneLabel,
                                                     r::kAddressLabel};

// Null and empty stay apart: null becomes the word for no value, an empty string an empty text.
QString StoredText(const std::optional<std::string>& value) {
  if (!value) return ToQString(r::kNoValue);
  return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
}

QString ChangedElsewhere(const CaughtFailure& failure) {
  QString reason = ToQString(r::kBecauseChanged);
  if (!failure.stored)
    return reason.arg(ToQString(r::kNoValue), ToQString(r::kNoValue), ToQString(r::kNoValue));
  const Entry& stored = *failure.stored;
  return reason.arg(StoredText(stored.name), StoredText(stored.phone), StoredText(stored.address));
}

// In the Rereading stage an Add or Edit is already written, so its headline must not say that it
// failed. Refresh in that stage falls through to its ordinary headline.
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

// A Delete gets advice only when its entry is gone or changed; its other failures get none, since
// it stores no typed texts. Add skips the Gone case and is just told that the typed texts are
// kept.
QString Advice(EditCommand command, Stage stage, const CaughtFailure& failure) {
  // After a successful write there is nothing typed left to keep.
  if (stage != Stage::Writing && command != EditCommand::Refresh) return {};
  if (failure.kind == ErrorKind::Gone && command != EditCommand::Add) {
    return ToQString(r::kTypedTextsKept) + QLatin1Char(' ') + ToQString(r::kAddOrShowAnEntry);
  }
  if (failure.kind == ErrorKind::Conflict && command == EditCommand::Delete) {
    return ToQString(r::kDeleteAgainToRemove);
  }
  if (command == EditCommand::Delete) return {};
  return ToQString(r::kTypedTextsKept);
}

QString Labels(const std::vector<FieldId>& fields) {
  QStringList names;
  for (const FieldId f : fields) names << ToQString(kBoxLabels[f]);
  return names.join(ToQString(r::kListSeparator));
}

// The space goes in only after existing advice, so a note standing alone starts without one.
QString WithRereadNote(QString advice, bool reread) {
  if (reread) return advice;
  if (!advice.isEmpty()) advice += QLatin1Char(' ');
  return advice + ToQString(r::kRereadFailedPressRefresh);
}

}  // namespace

QString QuotedStoredText(const std::optional<std::string>& value) {
  if (!value) return ToQString(r::kNoValue);
  return QStringLiteral("«%1»").arg(StoredText(value));
}

QString ReasonFor(const CaughtFailure& failure) {
  switch (failure.kind) {
    case ErrorKind::ReadOnly:
      return ToQString(r::kBecauseReadOnly);
    case ErrorKind::Busy:
      // Both conditions are needed: a Busy failure that names a computer, or whose lock is not
      // Held, takes its words from the holder.
      if (failure.holder.computer.empty() && failure.holder.lock == store::Holder::Lock::Held) {
        return ToQString(r::kBecauseBusy);  // another program on this computer
      }
      return HeldReason(failure.kind, failure.holder);
    case ErrorKind::HeldElsewhere:
      return HeldReason(failure.kind, failure.holder);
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
    case ErrorKind::NumericField:
      return ToQString(r::kBecauseNumericField);
    case ErrorKind::ServerUnreachable:
      return ToQString(r::kBecauseServerUnreachable);
    case ErrorKind::ConnectionLost:
      return ToQString(r::kBecauseConnectionLost);
    case ErrorKind::OutcomeUnknown:
      return ToQString(r::kBecauseOutcomeUnknown);
    case ErrorKind::NotOpen:
      return ToQString(r::kBecauseNotOpen);
    case ErrorKind::NotGranted:
      return ToQString(r::kBecauseNotGranted);
    case ErrorKind::NoPassword:
    case ErrorKind::WrongPassword:
    case ErrorKind::UntrustedServer:
    case ErrorKind::UnknownRole:
    case ErrorKind::ServerRefused:
      return ToQString(r::kBecauseServerRefused);
    // Attempt gives the kind Io to exceptions that are not a StoreError, such as out of memory, so
    // those end here too.
    default:
      return ToQString(r::kBecauseOther);
  }
}

std::optional<Report> DescribeEditFailure(EditCommand command, Stage stage,
                                          const CaughtFailure& failure) {
  if (stage == Stage::Showing) return std::nullopt;
  return Report{Headline(command, stage), ReasonFor(failure), Advice(command, stage, failure),
                QString::fromStdString(failure.message)};
}

Report DescribeEditConflict(const MergedEntry& merged, const Entry& stored,
                            const CaughtFailure& failure, bool reread) {
  QStringList reason{ToQString(r::kBecauseChangedNothingWritten)};
  // Fields whose box still differs from the file go into typed; overStored is the part of them
  // where another Edit would replace the other program's new text. Shown 12, typed 15 and stored
  // 17 for the phone give a reason line and put the phone in both lists.
  std::vector<FieldId> typed, overStored;
  for (const FieldId f : kFieldIds) {
    const QString label = ToQString(kBoxLabels[f]);
    switch (merged.fields[f]) {
      case FieldMerge::Unchanged:
        break;
      case FieldMerge::TookStored:
        reason << ToQString(r::kFieldTookStored).arg(label, QuotedStoredText(stored[f]));
        break;
      case FieldMerge::KeptTyped:
        // No reason line here: the other program left this field alone, but the typed text is
        // still not stored.
        typed.push_back(f);
        break;
      case FieldMerge::BothChanged:
        reason << ToQString(r::kFieldBothChanged).arg(label, QuotedStoredText(stored[f]));
        typed.push_back(f);
        overStored.push_back(f);
        break;
      case FieldMerge::BothSame:
        reason << ToQString(r::kFieldBothSame).arg(label);
        break;
    }
  }
  // Stands only when typed stays empty, as then each box holds the stored text.
  QString advice = ToQString(r::kBoxesShowStored);
  if (!typed.empty()) {
    advice = ToQString(r::kEditAgainToStoreTyped).arg(Labels(typed));
    if (!overStored.empty()) {
      advice += QLatin1Char(' ') + ToQString(r::kEditAgainReplacesStored).arg(Labels(overStored));
    }
  }
  return Report{ToQString(r::kEditFailed), reason.join(QLatin1Char('\n')),
                WithRereadNote(advice, reread), QString::fromStdString(failure.message)};
}

Report DescribeChangedElsewhere(EditCommand command, const CaughtFailure& failure, bool reread) {
  // DescribeEditFailure returns nothing only for Stage::Showing, so with Stage::Writing there is a
  // report to dereference.
  Report report = *DescribeEditFailure(command, Stage::Writing, failure);
  report.advice = WithRereadNote(report.advice, reread);
  return report;
}

// The commands call this before they touch the store, so there is no caught failure and the
// details stay empty.
Report DescribeNoEntryShown(EditCommand command) {
  return Report{Headline(command, Stage::Writing), ToQString(r::kBecauseNoEntryShown),
                ToQString(r::kAddOrShowAnEntry), QString()};
}

}  // namespace qalvenor::window
