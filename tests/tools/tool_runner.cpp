/*
 * Runs the command within the test process by handing its entry point string streams in place of
 * the standard ones, and supplies the small file and text helpers that the tests share.
 */
#include "tests/tools/tool_runner.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/support/phonebook_fixture.h"
#include "tools/cli.h"
#include "tools/text.h"

namespace qalvenor::testing {

ToolResult RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = tools::Run(args, out, err, false);
  return {status, out.str(), err.str()};
}

ToolResult RunImport(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::vector<std::string> options) {
  // Built in order into room made for all of it, rather than inserted at the front.
  std::vector<std::string> args;
  // The three are the command's name, the source and the target: two options make five arguments.
  args.reserve(options.size() + 3);
  args.emplace_back("import");
  for (std::string& option : options) args.push_back(std::move(option));
  args.push_back(Utf8FromPath(source));
  args.push_back(Utf8FromPath(target));
  return RunTool(args);
}

// The search gives the place of the first bad byte, or npos when there is none.
bool IsUtf8(const std::string& text) {
  return tools::FirstInvalidUtf8(text) == std::string_view::npos;
}

// Binary mode keeps line ends as given, which matters for tests that mix CRLF and LF or count
// bytes.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qalvenor::testing
