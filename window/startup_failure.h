#pragma once

#include <exception>
#include <iosfwd>

namespace qalvenor::window {

// Reports a failure that stopped start-up, as the platform reports an unhandled failure: a line on
// `log`, then a message box with a short Arabic summary and the error's text. Returns the exit
// status once the box is closed.
int ReportStartupFailure(const std::exception& error, std::ostream& log);

}  // namespace qalvenor::window
