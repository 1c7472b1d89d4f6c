#include "window/busy_cursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <atomic>

namespace qalvenor::window {
namespace {

std::atomic<int> depth{0};

}  // namespace

BusyCursor::BusyCursor() {
  if (depth.fetch_add(1) != 0 || qGuiApp == nullptr) return;
  // The platform sends the new cursor to the display at once, before the thread blocks in the
  // call that follows.
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BusyCursor::~BusyCursor() {
  if (depth.fetch_sub(1) != 1 || qGuiApp == nullptr) return;
  QGuiApplication::restoreOverrideCursor();
}

bool BusyCursor::Shown() {
  return depth.load() > 0;
}

}  // namespace qalvenor::window
