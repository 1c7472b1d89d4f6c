#pragma once

#include <optional>

#include "window/attempt.h"
#include "window/edit_merge.h"
#include "window/report.h"

namespace qalvenor::window {

enum class EditCommand { Add, Edit, Delete, Refresh };

// How far an editing command got: writing its change, re-reading the table after it, or showing
// the entry reached. A failure while showing, after the work is done, stays silent.
enum class Stage { Writing, Rereading, Showing };

// The report of an editing command's failure in the user's words, or nothing where it stays silent.
std::optional<Report> DescribeEditFailure(EditCommand command, Stage stage,
                                          const CaughtFailure& failure);

// An Edit that found the entry changed by another program: nothing was written, and the boxes were
// merged with the entry as `stored` now. `reread` tells whether the phone book could be re-read.
Report DescribeEditConflict(const MergedEntry& merged, const Entry& stored,
                            const CaughtFailure& failure, bool reread);

// An Edit or Delete that found its entry deleted by another program, or a Delete that found it
// changed; `reread` as above.
Report DescribeChangedElsewhere(EditCommand command, const CaughtFailure& failure, bool reread);

// Edit or Delete pressed while the boxes stand for no stored entry.
Report DescribeNoEntryShown(EditCommand command);

// Why a store operation failed, in the user's words.
QString ReasonFor(const CaughtFailure& failure);

// A stored value as a report quotes it: «text», or a word for null.
QString QuotedStoredText(const std::optional<std::string>& value);

}  // namespace qalvenor::window
