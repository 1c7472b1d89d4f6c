/*
 * Builds the sentences a screen reader speaks after a search or a command, and decides when they
 * are heard. An entry's texts become one sentence, which the Announcer passes to Announce at once
 * or holds in waiting_, newest only, until a single-shot timer runs out.
 */
#include "window/announcement.h"

#include <QStringList>

#include "resources/captions.h"
#include "resources/spoken.h"
#include "window/accessibility.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;

// As long as a typist's pause between two keys, and short enough to answer as the typing stops.
constexpr int kTypingPauseMs = 500;

QString Box(std::u16string_view label, const QString& text) {
  // The two-argument arg fills both places in one pass, so a %1 inside the text is spoken as it
  // stands.
  return ToQString(r::kSaidBox)
      .arg(ToQString(label), text.isEmpty() ? ToQString(r::kSaidEmpty) : text);
}

QString EditDone(EditCommand command) {
  switch (command) {
    case EditCommand::Add:
      return ToQString(r::kSaidAdded);
    case EditCommand::Edit:
      return ToQString(r::kSaidEdited);
    case EditCommand::Delete:
      return ToQString(r::kSaidDeleted);
    case EditCommand::Refresh:
      return ToQString(r::kSaidRefreshed);
  }
  return {};
}

// The address only helps decide whether an entry is there; it is not spoken.
QString EntryLandedOn(const EntryTexts& shown) {
  if (shown.name.isEmpty() && shown.phone.isEmpty() && shown.address.isEmpty()) {
    return ToQString(r::kSaidNoEntry);
  }
  const QString name = shown.name.isEmpty() ? Box(r::kNameLabel, shown.name) : shown.name;
  return name + ToQString(r::kSaidSeparator) + Box(r::kPhoneLabel, shown.phone);
}

}  // namespace

Announcer::Announcer(QObject* parent) : QObject(parent) {
  pause_.setSingleShot(true);
  pause_.setInterval(kTypingPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] { Announce(waiting_); });
}

void Announcer::Say(const QString& text) {
  pause_.stop();
  Announce(text);
}

void Announcer::SayWhenTypingPauses(const QString& text) {
  waiting_ = text;
  if (text.isEmpty()) {
    pause_.stop();
  } else {
    // Starting a running timer restarts it: texts given at 0 and 300 ms leave only the second,
    // spoken at 800 ms.
    pause_.start();
  }
}

QString SearchAnswer(const QString& typed, const std::optional<EntryTexts>& found) {
  // The empty string for an emptied box makes SayWhenTypingPauses cancel an answer still waiting.
  if (!found) return typed.isEmpty() ? QString() : ToQString(r::kSaidNoSuchName);
  return Box(r::kPhoneLabel, found->phone) + ToQString(r::kSaidSeparator) +
         Box(r::kAddressLabel, found->address);
}

QString CommandOutcome(std::optional<EditCommand> command, const EntryTexts& shown) {
  QString said = EntryLandedOn(shown);
  if (command) said = EditDone(*command) + QLatin1Char(' ') + said;
  return said;
}

}  // namespace qalvenor::window
