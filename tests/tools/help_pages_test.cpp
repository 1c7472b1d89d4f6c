#include "tools/help_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/command.h"

namespace qalvenor::testing {
namespace {

using tools::AllCommands;
using tools::HelpAsMan;

// The options a help text lists: its lines "  --name ...".
std::set<std::string> ListedOptions(std::string_view help) {
  std::set<std::string> options;
  for (std::size_t at = help.find("\n  --"); at != std::string_view::npos;
       at = help.find("\n  --", at + 1)) {
    const std::size_t start = at + 5;
    const std::size_t end = help.find_first_of(" =\n", start);
    options.insert(std::string(help.substr(start, end - start)));
  }
  return options;
}

// The manual page and the completion are made from the options a command takes; its help must
// list the same ones, or the manual and the command disagree.
TEST(HelpPages, EachCommandsHelpListsExactlyTheOptionsItTakes) {
  for (const tools::Command* command : AllCommands()) {
    std::set<std::string> taken;
    for (const tools::OptionRule& rule : command->options) taken.emplace(rule.name);
    EXPECT_EQ(ListedOptions(command->help), taken) << command->name;
    EXPECT_TRUE(command->help.starts_with("Usage: qalvenor-db " + std::string(command->name)))
        << command->name;
  }
}

TEST(HelpPages, TurnsHelpIntoManMarkup) {
  struct Case {
    const char* help;
    const char* man;
  };
  const Case cases[] = {
      // The usage line titles the subsection; paragraphs are filled; hyphens stay hyphen-minus.
      {"Usage: qalvenor-db make [--all] PATH\n\nMakes a\nbook.\n\nThen ends.\n",
       ".SS qalvenor\\-db make [\\-\\-all] PATH\n.PP\nMakes a\nbook.\n.PP\nThen ends.\n"},
      // A list: options and file endings in bold, placeholders in italics, the description
      // continued on the lines indented further; a heading line in bold.
      {"Usage: x\n\nOptions:\n  --count N   count them\n              all\n  .vcf .vcard  cards\n",
       ".SS x\n.PP\n.B Options:\n.TP\n\\&\\fB\\-\\-count\\fR \\fIN\\fR\ncount them\nall\n"
       ".TP\n\\&\\fB.vcf\\fR \\fB.vcard\\fR\ncards\n"},
      // A term too long for its column has its description on the next lines.
      {"  --a-very-long-option-name\n        its text\n",
       ".TP\n\\&\\fB\\-\\-a\\-very\\-long\\-option\\-name\\fR\nits text\n"},
      // A paragraph after a list starts anew; a colon inside a paragraph is no heading.
      {"  --x   y\nafter the list, ending:\n",
       ".TP\n\\&\\fB\\-\\-x\\fR\ny\n.PP\nafter the list, ending:\n"},
      // Lines that roff or help2man would read as requests, and backslashes.
      {"text\n.mdb files\n'quoted'\n[NAME]\n/x/\na\\b\n",
       ".PP\ntext\n\\&.mdb files\n\\&'quoted'\n\\&[NAME]\n\\&/x/\na\\eb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpAsMan(c.help), c.man) << c.help;
}

TEST(HelpPages, TheManPageIncludeHoldsEveryCommand) {
  const std::string include = tools::ManPageInclude(AllCommands());
  EXPECT_TRUE(include.starts_with("[COMMANDS]\n")) << include;
  for (const tools::Command* command : AllCommands()) {
    EXPECT_NE(include.find(".SS qalvenor\\-db " + std::string(command->name)), std::string::npos)
        << command->name;
  }
}

// The completion script itself is run by tests/tools/completion_test.sh; here, what it is told
// about a command: an option without a value is offered but is not followed by a value.
TEST(HelpPages, TheCompletionKnowsWhichOptionsTakeAValue) {
  constexpr tools::OptionRule kOptions[] = {{"all", false}, {"name", true}};
  const tools::Command command{"make", "", "", kOptions, nullptr};
  const tools::Command* const commands[] = {&command, &tools::CheckCommand()};
  const std::string script = tools::BashCompletion(commands);
  for (const char* line : {"  local commands=\"make check\"\n",
                           "    make) options=\"--all --name --help\" values=\" --name \" ;;\n",
                           "    check) options=\"--help\" values=\" \" ;;\n",
                           "complete -F _qalvenor_db qalvenor-db\n"}) {
    EXPECT_NE(script.find(line), std::string::npos) << line << script;
  }
}

}  // namespace
}  // namespace qalvenor::testing
