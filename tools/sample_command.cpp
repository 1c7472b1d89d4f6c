/*
 * Makes a new phone book and fills it from one of two sources: the fixed hand-written entries, or
 * a generator driven by a count and a seed. RunSample settles the arguments first, then hands
 * CreatePhoneBook a callback that inserts the entries through an EntryInserter. The success
 * message comes after that call, and a false result goes to RefuseTakenName before it.
 */
#include "tools/command.h"
#include "tools/errors.h"
#include "tools/generator.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/progress.h"
#include "tools/sample_entries.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db sample [--count N [--seed S]] PATH\n"
    "\n"
    "Makes a new phone book at PATH filled with sample entries. Anything that already exists at\n"
    "PATH is left as it is and the command fails.\n"
    "\n"
    "Without --count it holds a few dozen hand-written Arabic entries (names, phone numbers,\n"
    "addresses; one name with a double space inside it, one entry without an address).\n"
    "\n"
    "Options:\n"
    "  --count N   generate N realistic entries instead: Arabic first, father and family names\n"
    "              and some Latin ones, phone numbers of the Arab countries (some in Arabic-Indic\n"
    "              digits), Arabic addresses, about 1% null fields and about 2% entries that\n"
    "              repeat an earlier one\n"
    "  --seed S    the seed of the generated entries (a whole number, default 1): the same count\n"
    "              and seed give the same entries, in the same order, on every machine\n";

constexpr OptionRule kOptions[] = {{"count", true}, {"seed", true}};
constexpr std::string_view kPositional[] = {"PATH"};
constexpr std::uint64_t kDefaultSeed = 1;

// One Entry serves as the buffer for the whole run, so its view has to be inserted before the next
// round overwrites it. Progress gets i + 1, the number already inserted: a count of 3 reports 1, 2
// and 3 of 3, and a count of 0 reports nothing.
void WriteGenerated(PhoneBook& book, std::uint64_t count, std::uint64_t seed, Progress& progress) {
  EntryInserter inserter(book);
  const EntryGenerator generator(seed);
  Entry entry;
  for (std::uint64_t i = 0; i < count; ++i) {
    generator.Generate(i, entry);
    inserter.Insert(entry.View());
    progress.Update(i + 1, i + 1, count);
  }
}

int RunSample(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& path = args.Positional()[0];
  const auto countText = args.Value("count");
  const auto seedText = args.Value("seed");
  // The hand-written entries take no seed, so a seed without a count would have no effect.
  if (seedText && !countText) throw UsageError(Tr("'--seed' goes with '--count'"));

  if (!countText) {
    const bool made = CreatePhoneBook(path, [](PhoneBook& book) {
      EntryInserter inserter(book);
      for (const EntryView& entry : SampleEntries()) inserter.Insert(entry);
    });
    if (!made) RefuseTakenName(path);
    const std::size_t count = SampleEntries().size();
    context.out << Format(TrN("Created the phone book %1 with %2 sample entries.\n",
                              "Created the phone book %1 with %2 sample entries.\n", count),
                          {Quoted(path), std::to_string(count)});
    return kExitOk;
  }
  // Both numbers are parsed before CreatePhoneBook is called, so the callback works with values
  // already settled.
  const std::uint64_t count = ParseUnsigned("count", *countText);
  const std::uint64_t seed = seedText ? ParseUnsigned("seed", *seedText) : kDefaultSeed;
  Progress progress(context, "generating");
  if (!CreatePhoneBook(path,
                       [&](PhoneBook& book) { WriteGenerated(book, count, seed, progress); })) {
    RefuseTakenName(path);
  }
  progress.Finish();
  // The seed is named even when it was not given (then it is 1), so that the user can make the
  // same entries again.
  context.out << Format(
      TrN("Created the phone book %1 with %2 generated entries (seed %3).\n",
          "Created the phone book %1 with %2 generated entries (seed %3).\n", count),
      {Quoted(path), std::to_string(count), std::to_string(seed)});
  return kExitOk;
}

}  // namespace

const Command& SampleCommand() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Command command{"sample", "make a phone book filled with sample entries", kHelp,
                               kOptions, &RunSample};
  return command;
}

}  // namespace qalvenor::tools
