#pragma once

#include <ostream>
#include <span>
#include <string>

namespace qalvenor::tools {

// Runs qalvenor-db with the arguments after the program's name and returns its exit status.
// Every failure ends here: its message goes to `err`, prefixed with the command's name.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        bool errIsTerminal);

}  // namespace qalvenor::tools
