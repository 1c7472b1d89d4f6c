/*
 * Creates a phone book with no entries at the path given. The handler checks its arguments,
 * creates the file, passes a refusal on to RefuseTakenName and reports success on the context's
 * output; the accessor hands out one static description that points to it.
 */
#include "tools/command.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db create PATH\n"
    "\n"
    "Makes a new, empty phone book at PATH: an SQLite file with the table \"PHON\" and its\n"
    "fields \"Name\", \"phon\" and \"ADDERSS\", ready for the program (which looks for\n"
    "\"db1.mdb\" beside its executable). Anything that already exists at PATH is left as it is\n"
    "and the command fails.\n";

constexpr std::string_view kPositional[] = {"PATH"};

int RunCreate(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  // Index 0 relies on RequirePositional having checked the arguments against kPositional first.
  const std::string& path = args.Positional()[0];
  if (!CreatePhoneBook(path, [](PhoneBook&) {})) RefuseTakenName(path);
  context.out << Format(Tr("Created the empty phone book %1.\n"), {Quoted(path)});
  return kExitOk;
}

}  // namespace

const Command& CreateCommand() {
  static const Command command{"create", "make a new, empty phone book", kHelp, {}, &RunCreate};
  return command;
}

}  // namespace qalvenor::tools
