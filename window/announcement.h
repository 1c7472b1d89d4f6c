#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "window/edit_merge.h"
#include "window/failure_report.h"

namespace qalvenor::window {

// Has a screen reader say what a search found or where a command landed, without moving the focus
// or changing anything on screen.
class Announcer : public QObject {
 public:
  explicit Announcer(QObject* parent = nullptr);

  // Says `text` now, instead of anything still waiting to be said.
  void Say(const QString& text);
  // Says `text` once the typing has paused, so that the search run on every key is heard once,
  // for the name typed; a later call replaces it, and an empty text only cancels it.
  void SayWhenTypingPauses(const QString& text);

 private:
  QTimer pause_;
  QString waiting_;
};

// What a search for `typed` found: the phone and the address of the entry found, or that no entry
// has the name; nothing for an emptied search box.
QString SearchAnswer(const QString& typed, const std::optional<EntryTexts>& found);

// Where a command landed: the entry the boxes show, its name and then its phone, after what an
// editing command (not a move) did.
QString CommandOutcome(std::optional<EditCommand> command, const EntryTexts& shown);

}  // namespace qalvenor::window
