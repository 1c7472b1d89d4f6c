#pragma once

#include <exception>
#include <iosfwd>
#include <span>
#include <string_view>

#include "store/error.h"
#include "window/program_files.h"
#include "window/report.h"

namespace qalvenor::window {

// A command of the companion that is the next step after a failed start-up.
enum class NextCommand { None, Create, ImportAccess, Check };

// How a failed start-up is told: why (with "%1" for the phone book's path and, for a server's
// failure, "%2" for the server), what to do next, and
// the command that does it, if one does. One row per kind of failure the store tells apart; a
// new kind of failure (a shared folder, a server) adds its row.
struct StartupWording {
  store::ErrorKind kind;
  std::u16string_view reason;
  std::u16string_view nextStep;
  NextCommand command;
};

std::span<const StartupWording> StartupWordings();

// The whole command line for `command`, every path full and shell-quoted; empty for None.
QString CommandLine(NextCommand command, const ProgramFiles& files);

// The report of a failure that stopped start-up: a short Arabic summary, the reason and next step
// for its kind, and the error's own text as the details.
Report DescribeStartupFailure(const std::exception& error, const ProgramFiles& files);

// Reports a failure that stopped start-up, as the platform reports an unhandled failure: a line on
// `log`, then a message box with the report. Returns the exit status once the box is closed.
int ReportStartupFailure(const std::exception& error, const ProgramFiles& files, std::ostream& log);

}  // namespace qalvenor::window
