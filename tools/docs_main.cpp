// Run by the build: writes the help2man include file for qalvenor-db's manual page, its bash
// completion, or the commands' texts for the translation template, from the commands themselves.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/command.h"
#include "tools/help_pages.h"
#include "tools/translation.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: qalvenor-db-docs man-include|completion|pot FILE\n";
    return 2;
  }
  const std::string_view kind = argv[1];
  std::string text;
  if (kind == "man-include") {
    text = qalvenor::tools::ManPageInclude(qalvenor::tools::AllCommands());
  } else if (kind == "completion") {
    text = qalvenor::tools::BashCompletion(qalvenor::tools::AllCommands());
  } else if (kind == "pot") {
    text = qalvenor::tools::CommandTextsTemplate(qalvenor::tools::AllCommands());
  } else {
    std::cerr << "qalvenor-db-docs: unknown kind '" << kind << "'\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "qalvenor-db-docs: cannot write '" << argv[2] << "'\n";
    return 1;
  }
  return 0;
}
