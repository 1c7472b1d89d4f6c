#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tools/command.h"

namespace qalvenor::tools {

// Text the build makes from the commands' own help, so that the manual page and the shell
// completion never drift from what qalvenor-db prints and accepts.

// One command's help ("qalvenor-db NAME --help") as man(7) markup: a subsection titled by its
// usage line, its paragraphs, and its indented two-column lists as tagged paragraphs.
std::string HelpAsMan(std::string_view help);

// A help2man include file: a COMMANDS section holding every command's help.
std::string ManPageInclude(std::span<const Command* const> commands);

// A bash completion script for qalvenor-db: the commands, each command's options, nothing after
// an option that takes a value, and file names for the other arguments.
std::string BashCompletion(std::span<const Command* const> commands);

}  // namespace qalvenor::tools
