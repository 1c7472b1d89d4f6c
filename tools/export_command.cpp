/*
 * Writes a phone book's entries to a new CSV or vCard file, one record at a time. RunExport takes
 * the format from the target's name, opens the source read-only, creates the target and passes
 * each entry through RequireUtf8 before writing its record. Failures leave as exceptions,
 * UsageError for an unknown extension and ToolError for text the formats cannot carry, and so skip
 * both the closing of the target and the final message.
 */
#include <array>

#include "tools/command.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/phone_book_file.h"
#include "tools/phone_table.h"
#include "tools/progress.h"
#include "tools/text.h"
#include "tools/vcard_format.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db export SOURCE TARGET\n"
    "\n"
    "Copies every entry of the phone book SOURCE, in table order, into a new file TARGET, whose\n"
    "name chooses the format. SOURCE is only read, never written, nor its journal or write-ahead\n"
    "log; anything that already exists at TARGET is left as it is and the command fails. Where a\n"
    "write that a crash interrupted is still to be rolled back (a hot journal beside SOURCE), the\n"
    "command fails and says that SOURCE needs one read-write open, which starting the program\n"
    "makes.\n"
    "\n"
    "  .csv          CSV (RFC 4180) in UTF-8 with a byte-order mark, lines ended with CRLF, a\n"
    "                header row \"Name\",\"phon\",\"ADDERSS\". Every text is quoted and a null\n"
    "                field is left empty: an empty field is null, \"\" is an empty text.\n"
    "  .vcf .vcard   vCard 3.0 (RFC 2426): a card per entry with FN and N (the whole name as\n"
    "                the family name), a TEL for each of its phone numbers (those that \" / \"\n"
    "                separates; the first marked preferred) and ADR (the address as the street\n"
    "                part); a null phone or address has no line, a null name is an empty FN\n"
    "                marked X-QALVENOR-NULL=TRUE. Version 3.0 is the one phones read best: the\n"
    "                contacts apps of iPhone and Android read and write it themselves, while\n"
    "                many phones read 4.0 only in part or not at all, and 2.1 needs\n"
    "                quoted-printable and a CHARSET for Arabic.\n"
    "\n"
    "'qalvenor-db import' reads either file back into the same entries, duplicates included:\n"
    "Arabic and nulls too, and spaces at the start or end of a field with --keep-spaces (which\n"
    "import otherwise removes). Texts that are not UTF-8, or hold a NUL byte, cannot go into\n"
    "these formats: the command then fails and names the entry.\n";

constexpr std::string_view kPositional[] = {"SOURCE", "TARGET"};

// Inside this namespace the bare name Format means this enum, so the function that fills in
// message texts has to be called as tools::Format.
enum class Format { Csv, VCard };

// Lower-cases the ASCII letters of the extension by hand, so the result does not depend on the
// locale: "Book.VCF" gives ".vcf" and so a vCard. A name without an extension ends in the
// UsageError.
Format FormatOf(const std::string& path) {
  std::string extension = Utf8FromPath(PathFromUtf8(path).extension());
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == ".csv") return Format::Csv;
  if (extension == ".vcf" || extension == ".vcard") return Format::VCard;
  throw UsageError(tools::Format(Tr("cannot tell the format to write from the name %1: it ends in "
                                    ".csv for CSV, or .vcf or .vcard for vCard 3.0"),
                                 {Quoted(path)}));
}

// Stops at the first field, in kFieldIds order, that cannot be exported, and names the entry by
// its ID so the user can find it. Null fields pass.
void RequireUtf8(std::int64_t id, const EntryView& entry) {
  for (const FieldId f : kFieldIds) {
    const Value& field = entry[f];
    if (!field) continue;
    // A zero byte is well-formed UTF-8, so the encoding check below cannot be relied on to catch
    // it.
    if (field->find('\0') != field->npos) {
      throw ToolError(tools::Format(Tr("the entry with ID %1 holds in \"%2\" a NUL byte (0x00), "
                                       "which is not text and which import refuses; correct that "
                                       "entry and export again (nothing was written)"),
                                    {std::to_string(id), NameOf(f)}));
    }
    if (FirstInvalidUtf8(*field) == std::string_view::npos) continue;
    throw ToolError(tools::Format(Tr("the entry with ID %1 holds in \"%2\" bytes that are not "
                                     "UTF-8 text, which CSV and vCard files cannot carry; correct "
                                     "that entry and export again (nothing was written)"),
                                  {std::to_string(id), NameOf(f)}));
  }
}

int RunExport(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& source = args.Positional()[0];
  const std::string& target = args.Positional()[1];
  // Decided before either file is touched, so a wrong extension fails without opening the source
  // or creating the target.
  const Format format = FormatOf(target);
  RequireNoInterruptedWrite(source);
  // A linked phone book is read from its server, as the program reads it.
  const std::unique_ptr<store::PhoneTable> table =
      OpenPhoneTable(source, PhoneBook::Mode::ReadOnly);

  // Created only once the source has opened, so a source that cannot be opened leaves no new
  // target behind.
  NewFile file(target);
  // Written once, ahead of the entries, so an empty phone book still gives a CSV with its header
  // row; vCard has no counterpart.
  if (format == Format::Csv) file.Write("\xEF\xBB\xBF" + CsvHeader());
  std::uint64_t count = 0;
  Progress progress(context, "exporting");
  ReadEveryEntry(source, *table, [&](std::int64_t id, const EntryView& entry) {
    RequireUtf8(id, entry);
    file.Write(format == Format::Csv ? CsvRecord(entry) : VCardOf(entry));
    ++count;
    progress.Update(count, count, 0);
  });
  progress.Finish();
  // Comes before the message, so an exception from Close cannot follow a claim of success.
  file.Close();
  context.out << tools::Format(
      TrN("Exported %1 entry from %2 to %3.\n", "Exported %1 entries from %2 to %3.\n", count),
      {std::to_string(count), Quoted(source), Quoted(target)});
  return kExitOk;
}

}  // namespace

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const Command& ExportCommand() {
  static const Command command{
      "export", "copy a phone book's entries out to CSV or vCard 3.0", kHelp, {}, &RunExport};
  return command;
}

}  // namespace qalvenor::tools
