/*
 * Turns the program's arguments into the run of one subcommand and an exit status. Run answers
 * requests for help and the version itself and looks any other first word up in AllCommands;
 * RunCommand then parses the remaining words by that command's option rules, runs it and turns its
 * exceptions into a message and a status. Text that was asked for goes to `out`, complaints to
 * `err`.
 */
#include "tools/cli.h"

#include <array>
#include <exception>
#include <new>

#include "tools/command.h"
#include "tools/errors.h"
#include "tools/translation.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kVersion = QALVENOR_VERSION;

const Command* FindCommand(std::string_view name) {
  for (const Command* command : AllCommands()) {
    if (command->name == name) return command;
  }
  return nullptr;
}

void PrintOverview(std::ostream& out) {
  out << Tr("Usage: qalvenor-db COMMAND [OPTIONS] ARGUMENTS\n"
            "\n"
            "Makes, fills, checks and copies out the phone books of Qalvenor: SQLite files with the\n"
            "table \"PHON\" and its fields \"Name\", \"phon\" and \"ADDERSS\".\n"
            "\n"
            "Commands:\n");
  for (const Command* command : AllCommands()) {
    // Pads the name to eight columns: "check" gets three spaces. No name may be longer than eight
    // characters, as the subtraction is unsigned and would wrap to a huge length.
    out << "  " << command->name << std::string(8 - command->name.size(), ' ')
        << Tr(command->summary) << "\n";
  }
  out << Tr("\n"
            "Run 'qalvenor-db COMMAND --help' for a command's arguments and options.\n"
            "\n"
            "Exit status: 0 when the command did its work, 1 when it failed (its message says why,\n"
            "and nothing was changed), 2 when the command line was wrong, 130 when Ctrl-C or a\n"
            "termination request (SIGTERM) stopped it before it changed anything.\n");
}

int RunCommand(const Command& command, std::span<const std::string> args, CommandContext& context) {
  try {
    const Arguments arguments(args, command.options);
    // Comes before the command runs, so help needs no positional arguments; a wrong option on the
    // same line has already thrown.
    if (arguments.WantsHelp()) {
      context.out << Tr(command.help);
      return kExitOk;
    }
    return command.run(arguments, context);
  } catch (const UsageError& error) {
    context.err << "qalvenor-db " << command.name << ": " << Tr(error.what()) << "\n"
                << Format(Tr("Run 'qalvenor-db %1 --help' for its usage.\n"), {command.name});
    return kExitUsage;
  } catch (const StopRequested& error) {
    context.err << "qalvenor-db " << command.name << ": " << Tr(error.what()) << "\n";
    return kExitStopped;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one to
    // give this message.
    context.err << "qalvenor-db " << command.name << ": "
                << Tr("the system could not give the command the memory it needed (out of "
                      "memory); nothing was changed")
                << "\n";
    return kExitFailure;
  } catch (const std::exception& error) {
    // A message made of fixed words is translated whole; one that names files or values is
    // translated where it is made.
    context.err << "qalvenor-db " << command.name << ": " << Tr(error.what()) << "\n";
    return kExitFailure;
  }
}

}  // namespace

std::span<const Command* const> AllCommands() {
  // Static because the returned span only points at the array. The size must match the list: a
  // larger one would leave null pointers at the end, which FindCommand and PrintOverview would
  // dereference.
  static const std::array<const Command*, 6> commands = {&CreateCommand(), &SampleCommand(),
                                                         &ImportCommand(), &ExportCommand(),
                                                         &CheckCommand(),  &LinkCommand()};
  return commands;
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        bool errIsTerminal) {
  if (args.empty()) {
    // The same overview as for "--help", but as a complaint: to `err`, with the usage status.
    PrintOverview(err);
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    // "help check" and "--help check" print the same text as "check --help". A null command here
    // means either that no name was given or that it is unknown; the size of `args` decides which.
    const Command* command = args.size() > 1 ? FindCommand(args[1]) : nullptr;
    if (args.size() > 1 && command == nullptr) {
      err << "qalvenor-db: " << Format(Tr("there is no command '%1'"), {args[1]}) << "\n";
      return kExitUsage;
    }
    if (command != nullptr) {
      out << Tr(command->help);
    } else {
      PrintOverview(out);
    }
    return kExitOk;
  }
  if (first == "--version") {
    out << "qalvenor-db " << kVersion << "\n";
    return kExitOk;
  }
  const Command* command = FindCommand(first);
  if (command == nullptr) {
    err << "qalvenor-db: " << Format(Tr("there is no command '%1'"), {first}) << "\n"
        << Tr("Run 'qalvenor-db --help' for the list of commands.\n");
    return kExitUsage;
  }
  CommandContext context{out, err, errIsTerminal};
  // Drops the command's name: for "check a.db" the command's parser sees only "a.db".
  return RunCommand(*command, args.subspan(1), context);
}

}  // namespace qalvenor::tools
