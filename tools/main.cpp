/*
 * Runs the tool on the standard streams; output is flushed before its state is tested, so a failed
 * write turns success into exit status 1.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/cli.h"
#include "tools/translation.h"

int main(int argc, char** argv) {
  qalvenor::tools::UseLocaleLanguage();
  const std::vector<std::string> args = qalvenor::platform::ProgramArguments(argc, argv);
  const bool errIsTerminal = qalvenor::platform::IsTerminal(stderr);
  const int status = qalvenor::tools::Run(args, std::cout, std::cerr, errIsTerminal);
  std::cout.flush();
  return std::cout ? status : 1;
}
