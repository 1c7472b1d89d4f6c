#pragma once

#include <optional>

#include "window/attempt.h"
#include "window/report.h"

namespace qalvenor::window {

enum class EditCommand { Add, Edit, Delete, Refresh };

// How far an editing command got: writing its change, re-reading the table after it, or showing
// the entry reached. A failure while showing, after the work is done, stays silent.
enum class Stage { Writing, Rereading, Showing };

// The report of an editing command's failure in the user's words, or nothing where it stays silent.
std::optional<Report> DescribeEditFailure(EditCommand command, Stage stage, const Failure& failure);

// Why a store operation failed, in the user's words.
QString ReasonFor(const Failure& failure);

}  // namespace qalvenor::window
