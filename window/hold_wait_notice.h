#pragma once

#include <QTimer>
#include <functional>
#include <memory>

#include "store/connection_options.h"

class QLabel;

namespace qalvenor::window {

// A small window that tells, while the program waits for another computer's hold of the phone
// book on a shared folder, which computer holds it, since when, and when the hold can be taken
// over should that computer have stopped. It shows after a few seconds of waiting and goes once
// the program runs again.
class HoldWaitNotice {
 public:
  HoldWaitNotice();
  ~HoldWaitNotice();
  HoldWaitNotice(const HoldWaitNotice&) = delete;
  HoldWaitNotice& operator=(const HoldWaitNotice&) = delete;

  // Hears of the wait, on the thread that waits. Waits on the window's own thread are shown (the
  // window cannot answer meanwhile); those of the thread that reads the table behind the shown
  // window are not.
  void Heard(const store::HoldWait& wait);

  // The text for `wait`, as the notice shows it.
  static QString TextFor(const store::HoldWait& wait);

 private:
  std::unique_ptr<QLabel> label_;
  // Hides the notice once no wait has been heard of for a moment: it fires only when the window's
  // thread is back in its event loop, so after the wait.
  QTimer hide_;
};

// Runs `call` on `context`'s thread now, or once no store call waits there (see BusyCursor): while
// the window's thread waits for a hold inside the store, the notice lets queued calls run, and
// those that reach the store must wait until it returns.
void RunOutsideStoreCalls(QObject* context, const std::function<void()>& call);

}  // namespace qalvenor::window
