#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "tools/arguments.h"

namespace qalvenor::tools {

// Where a command writes: its report to `out`, warnings and progress to `err`.
struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal;  // progress lines are shown only on a terminal
};

// One subcommand of qalvenor-db. `run` throws ToolError when it cannot do its work and returns
// the exit status otherwise.
struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the overview
  std::string_view help;     // the whole text of "qalvenor-db NAME --help"
  std::span<const OptionRule> options;
  int (*run)(const Arguments& args, CommandContext& context);
};

const Command& CreateCommand();
const Command& SampleCommand();
const Command& ImportCommand();
const Command& ExportCommand();
const Command& CheckCommand();
const Command& LinkCommand();

// Every command, in the order of the overview.
std::span<const Command* const> AllCommands();

}  // namespace qalvenor::tools
