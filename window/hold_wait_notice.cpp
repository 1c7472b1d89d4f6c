#include "window/hold_wait_notice.h"

#include <QCoreApplication>
#include <QLabel>
#include <QThread>

#include "resources/messages.h"
#include "window/busy_cursor.h"
#include "window/hold_words.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = resources;

// A wait shorter than this passes without a word: the busy cursor says enough.
constexpr std::int64_t kQuietMs = 3000;

}  // namespace

HoldWaitNotice::HoldWaitNotice() {
  hide_.setSingleShot(true);
  hide_.setInterval(500);
  QObject::connect(&hide_, &QTimer::timeout, [this] {
    if (label_) label_->hide();
  });
}

HoldWaitNotice::~HoldWaitNotice() = default;

QString HoldWaitNotice::TextFor(const store::HoldWait& wait) {
  const std::u16string_view* what = &r::kHoldWaitHeld;
  if (wait.lock == store::HoldWait::Lock::Empty) what = &r::kHoldWaitEmpty;
  if (wait.lock == store::HoldWait::Lock::Garbled) what = &r::kHoldWaitGarbled;
  const QString since = wait.since_s ? AtLocalTime(*wait.since_s) : ToQString(r::kUnknownTime);
  QString text = ToQString(*what)
                     .replace(QStringLiteral("%1"), QString::fromStdString(wait.holder))
                     .replace(QStringLiteral("%2"), since)
                     .replace(QStringLiteral("%3"), QString::number(wait.waited_ms / 1000));
  const QString next =
      wait.takeover_in_ms < 0
          ? ToQString(r::kHoldWaitTakeOverUnknown)
          : ToQString(r::kHoldWaitTakeOver)
                .replace(QStringLiteral("%4"), QString::number((wait.takeover_in_ms + 999) / 1000));
  return text + QLatin1Char('\n') + next;
}

void HoldWaitNotice::Heard(const store::HoldWait& wait) {
  if (QCoreApplication::instance() == nullptr ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return;
  }
  if (wait.over) {
    if (label_) label_->hide();
    return;
  }
  if (wait.waited_ms < kQuietMs) return;
  if (!label_) {
    label_ = std::make_unique<QLabel>();
    label_->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    label_->setLayoutDirection(Qt::RightToLeft);
    label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);  // the right edge, as it reads
    label_->setWordWrap(true);
    label_->setMargin(16);
    label_->setMinimumWidth(420);
  }
  // The title names the computer too, for the window list and for the tests, which read it
  // while the program cannot answer its accessibility calls.
  label_->setWindowTitle(ToQString(r::kHoldWaitTitle)
                             .replace(QStringLiteral("%1"), QString::fromStdString(wait.holder)));
  label_->setText(TextFor(wait));
  label_->adjustSize();
  label_->show();
  hide_.start();
  // The window system shows and paints it only through the event loop. User input waits, and
  // so does every call that reaches the store (RunOutsideStoreCalls): the window's thread is
  // inside the store.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void RunOutsideStoreCalls(QObject* context, const std::function<void()>& call) {
  if (!BusyCursor::Shown()) return call();
  QTimer::singleShot(50, context, [context, call] { RunOutsideStoreCalls(context, call); });
}

}  // namespace qalvenor::window
