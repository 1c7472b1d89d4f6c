#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "store/error.h"

// The words for another computer's hold of a phone book on a shared folder: since when it holds
// it and what happens next, in this computer's local time.
namespace qalvenor::window {

// A moment as the messages name it: "الساعة 16:50", with the day when it is not `today`'s;
// `withSeconds` adds them, for a moment a few seconds away.
QString AtLocalTime(std::int64_t secondsSince1970, bool withSeconds = false,
                    const QDateTime& now = QDateTime::currentDateTime());

// Why a store operation was refused (Busy) or its hold lost (HeldElsewhere), as `holder` tells,
// with what happens next for a command: try again, when.
QString HeldReason(store::ErrorKind kind, const store::Holder& holder);

// When the hold of `holder` can be taken over should it not be renewed, in one sentence; empty
// unless another computer's hold or a lock file that is empty or garbled kept this one out.
QString WhenFree(const store::Holder& holder);

}  // namespace qalvenor::window
