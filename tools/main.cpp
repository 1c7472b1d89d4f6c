#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define QALVENOR_ISATTY _isatty
#else
#include <unistd.h>
#define QALVENOR_ISATTY isatty
#endif

#include "tools/cli.h"
#include "tools/translation.h"

int main(int argc, char** argv) {
  qalvenor::tools::UseLocaleLanguage();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool errIsTerminal = QALVENOR_ISATTY(fileno(stderr)) != 0;
  const int status = qalvenor::tools::Run(args, std::cout, std::cerr, errIsTerminal);
  std::cout.flush();
  return std::cout ? status : 1;
}
