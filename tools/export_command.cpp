#include <array>

#include "tools/command.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/linked_book.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/progress.h"
#include "tools/text.h"
#include "tools/vcard_format.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db export SOURCE TARGET\n"
    "\n"
    "Copies every entry of the phone book SOURCE, in table order, into a new file TARGET, whose\n"
    "name chooses the format. SOURCE is only read; anything that already exists at TARGET is\n"
    "left as it is and the command fails. A write that a crash interrupted (a hot journal beside\n"
    "SOURCE) is rolled back first, as the program does when it opens the file, and the command\n"
    "says so; where SOURCE may not be written, it says that SOURCE needs one read-write open.\n"
    "\n"
    "  .csv          CSV (RFC 4180) in UTF-8 with a byte-order mark, lines ended with CRLF, a\n"
    "                header row \"Name\",\"phon\",\"ADDERSS\". Every text is quoted and a null\n"
    "                field is left empty: an empty field is null, \"\" is an empty text.\n"
    "  .vcf .vcard   vCard 4.0: a card per entry with FN, TEL and ADR (the address as the\n"
    "                street part); a null phone or address has no line, a null name is an empty\n"
    "                FN marked X-QALVENOR-NULL=TRUE.\n"
    "\n"
    "'qalvenor-db import' reads either file back into the same entries: Arabic, spaces and nulls\n"
    "included. Texts that are not UTF-8 cannot go into these formats: the command then fails and\n"
    "names the entry.\n";

constexpr std::string_view kPositional[] = {"SOURCE", "TARGET"};

enum class Format { Csv, VCard };

Format FormatOf(const std::string& path) {
  std::string extension = Utf8FromPath(PathFromUtf8(path).extension());
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == ".csv") return Format::Csv;
  if (extension == ".vcf" || extension == ".vcard") return Format::VCard;
  throw UsageError("cannot tell the format to write from the name " + Quoted(path) +
                   ": it ends in .csv for CSV, or .vcf or .vcard for vCard 4.0");
}

void RequireUtf8(std::int64_t id, const EntryView& entry) {
  for (const FieldId f : kFieldIds) {
    const Value& field = entry[f];
    if (!field || FirstInvalidUtf8(*field) == std::string_view::npos) continue;
    throw ToolError("the entry with ID " + std::to_string(id) + " holds in \"" +
                    std::string(NameOf(f)) +
                    "\" bytes that are not UTF-8 text, which CSV and vCard files cannot carry; "
                    "correct that entry and export again (nothing was written)");
  }
}

int RunExport(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& source = args.Positional()[0];
  const std::string& target = args.Positional()[1];
  const Format format = FormatOf(target);
  if (RollBackInterruptedWrite(source)) {
    context.err << "note: " << Quoted(source)
                << " held a write that a crash interrupted; it was rolled back first, as the "
                   "program does when it opens the file\n";
  }
  // A linked phone book is read from its server, as the program reads it.
  const bool linked = LinkOfFile(source).has_value();
  std::optional<PhoneBook> book;
  if (!linked) book.emplace(PhoneBook::Open(source, PhoneBook::Mode::ReadOnly));

  NewFile file(target);
  if (format == Format::Csv) file.Write("\xEF\xBB\xBF" + CsvHeader());
  std::uint64_t count = 0;
  Progress progress(context, "exporting");
  const auto write = [&](std::int64_t id, const EntryView& entry) {
    RequireUtf8(id, entry);
    file.Write(format == Format::Csv ? CsvRecord(entry) : VCardOf(entry));
    ++count;
    progress.Update(count, count, 0);
  };
  if (linked) {
    ForEachLinkedEntry(source, write);
  } else {
    ForEachEntry(*book, write);
  }
  progress.Finish();
  file.Close();
  context.out << "Exported " << count << (count == 1 ? " entry" : " entries") << " from "
              << Quoted(source) << " to " << Quoted(target) << ".\n";
  return kExitOk;
}

}  // namespace

const Command& ExportCommand() {
  static const Command command{
      "export", "copy a phone book's entries out to CSV or vCard 4.0", kHelp, {}, &RunExport};
  return command;
}

}  // namespace qalvenor::tools
