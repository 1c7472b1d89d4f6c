/*
 * Checks how the command line is read, through RunTool and the status and two outputs it gives
 * back. The help forms give status 0 and write to standard output alone; wrong command lines give
 * status 2, with the reason on standard error alone and no file made. The last test covers the
 * accepted ways to write option values and paths.
 */
#include <gtest/gtest.h>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"

namespace qalvenor::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Cli, ShowsTheOverviewAndEachCommandsHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 0);
    for (const char* command : {"create", "sample", "import", "export", "check"}) {
      // The two spaces match the indented list of commands, so a name after a single space in a
      // sentence does not count.
      EXPECT_TRUE(Contains(result.out, std::string("  ") + command)) << command;
    }
    EXPECT_EQ(result.err, "");
  }
  for (const char* command : {"create", "sample", "import", "export", "check"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "--help"}, {"help", command}, {command, "x", "-h"}}) {
      const ToolResult result = RunTool(args);
      EXPECT_EQ(result.status, 0) << command;
      EXPECT_TRUE(Contains(result.out, std::string("Usage: qalvenor-db ") + command)) << result.out;
      EXPECT_EQ(result.err, "");
    }
  }
}

// Every wrong command line exits with 2, says what is wrong on standard error, and does nothing.
TEST(Cli, RefusesWrongCommandLines) {
  TempDir dir;
  const std::string path = (dir / "book.mdb").string();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // "-5" is taken as the count's value, not as an option, and the twenty digits exceed 64 bits, so
  // both fail as numbers. Where only the path follows "--count", it becomes the value and leaves
  // PATH missing; that is reported rather than the bad number.
  const Case cases[] = {
      {{}, "Usage: qalvenor-db COMMAND"},
      {{"frobnicate"}, "there is no command 'frobnicate'"},
      {{"help", "frobnicate"}, "there is no command 'frobnicate'"},
      {{"create"}, "missing PATH"},
      {{"create", path, "extra"}, "unexpected argument 'extra'"},
      {{"create", "--force", path}, "unknown option '--force'"},
      {{"create", "-f", path}, "unknown option '-f'"},
      {{"sample", "--count", "many", path}, "must be a whole number"},
      {{"sample", "--count", "-5", path}, "must be a whole number"},
      {{"sample", "--count", "99999999999999999999", path}, "must be a whole number"},
      {{"sample", "--count", path}, "missing PATH"},
      {{"sample", "--count"}, "needs a value"},
      {{"sample", "--count=3", "--count=4", path}, "given twice"},
      {{"sample", "--seed", "3", path}, "'--seed' goes with '--count'"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, 2) << c.says;
    EXPECT_TRUE(Contains(result.err, c.says)) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // Several cases name a usable path, so a file here would mean that a command ran in spite of its
  // wrong arguments.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Cli, TakesOptionValuesInBothFormsAndPathsAfterDoubleDash) {
  TempDir dir;
  EXPECT_EQ(RunTool({"sample", "--count=3", "--seed", "9", (dir / "a.mdb").string()}).status, 0);
  EXPECT_EQ(ReadPhoneBook(dir / "a.mdb").size(), 3u);

  const std::filesystem::path previous = std::filesystem::current_path();
  // The argument itself has to start with a dash, so the path must be relative and the current
  // directory moves to `dir`. That setting is process-wide; it is put back before the checks and
  // before `dir` is removed.
  std::filesystem::current_path(dir.path());
  const ToolResult result = RunTool({"create", "--", "-dash.mdb"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-dash.mdb"));
}

}  // namespace
}  // namespace qalvenor::testing
