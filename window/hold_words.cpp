/*
 * Puts into words why the phone book's hold was refused or lost, and when it may be free.
 * HeldReason chooses by error kind between the two reason helpers and ends with advice; only the
 * refused branch adds WhenFree. Times in these sentences go through AtLocalTime. Nothing is stored
 * between calls.
 */
#include "window/hold_words.h"

#include <QLatin1Char>
#include <QTimeZone>

#include "resources/messages.h"
#include "window/qt_text.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;
using Lock = store::Holder::Lock;

QString Computer(const store::Holder& holder) {
  return holder.computer.empty() ? ToQString(r::kServerNamedInDetails)
                                 : QString::fromStdString(holder.computer);
}

// Refused after waiting: who holds it and since when, or what is wrong with the lock file.
QString BusyReason(const store::Holder& holder) {
  // The two lock file states come first because their texts take neither a computer nor a time.
  if (holder.lock == Lock::Empty) return ToQString(r::kBecauseLockEmpty);
  if (holder.lock == Lock::Garbled) return ToQString(r::kBecauseLockGarbled);
  if (!holder.since_s) return ToQString(r::kBecauseBusyOnComputer).arg(Computer(holder));
  // Both values go into one arg call, so a percent sign and digit inside the computer's name is
  // not taken for the time's place.
  return ToQString(r::kBecauseBusyOnComputerSince)
      .arg(Computer(holder), AtLocalTime(*holder.since_s));
}

// This computer's hold ended while it wrote.
QString LostReason(const store::Holder& holder) {
  // Only Held leaves the switch, to name the computer below; the other states have fixed texts.
  switch (holder.lock) {
    case Lock::Removed:
      return ToQString(r::kBecauseLockRemoved);
    case Lock::Empty:
      return ToQString(r::kBecauseLockEmptied);
    case Lock::Garbled:
      return ToQString(r::kBecauseLockOverwritten);
    case Lock::RanOut:
      return ToQString(r::kBecauseLeaseRanOut);
    case Lock::Held:
      break;
  }
  if (!holder.since_s) return ToQString(r::kBecauseHeldElsewhere).arg(Computer(holder));
  return ToQString(r::kBecauseHeldElsewhereSince)
      .arg(Computer(holder), AtLocalTime(*holder.since_s));
}

}  // namespace

// `now` gives both the time zone and today's date, so the days are compared in one zone. At 00:10,
// a time of 23:50 the evening before gets its date too, though only twenty minutes have passed.
QString AtLocalTime(std::int64_t secondsSince1970, bool withSeconds, const QDateTime& now) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(secondsSince1970).toTimeZone(now.timeZone());
  const QString time = at.toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
  if (at.date() == now.date()) return ToQString(r::kAtTime).arg(time);
  return ToQString(r::kAtTimeOnDay).arg(time, at.toString(QStringLiteral("dd/MM/yyyy")));
}

// Empty when the hold was lost or a Held lock names no computer, even if free_at_s is set. Without
// free_at_s the text gives a bound instead of a time.
QString WhenFree(const store::Holder& holder) {
  const bool lockFile = holder.lock == Lock::Empty || holder.lock == Lock::Garbled;
  if (!lockFile && (holder.lock != Lock::Held || holder.computer.empty())) return {};
  if (!holder.free_at_s) {
    return ToQString(lockFile ? r::kLockFreeWithinHalfMinute : r::kHoldFreeWithinHalfMinute);
  }
  return ToQString(lockFile ? r::kLockFreeAt : r::kHoldFreeAt)
      .arg(AtLocalTime(*holder.free_at_s, true));
}

QString HeldReason(store::ErrorKind kind, const store::Holder& holder) {
  if (kind == store::ErrorKind::HeldElsewhere) {
    return LostReason(holder) + QLatin1Char(' ') + ToQString(r::kPressRefreshAndRetry);
  }
  return BusyReason(holder) + QLatin1Char(' ') + WhenFree(holder) + QLatin1Char(' ') +
         ToQString(r::kTryAgainSoon);
}

}  // namespace qalvenor::window
