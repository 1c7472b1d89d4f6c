/*
 * Copies the entries of an Access, CSV, text or vCard source into a phone book. RunImport checks
 * the options and paths, has a reader push entries through SpoolSink into an EntrySpool, and only
 * then hands the spool to a SpooledBatch, from which the table pulls entries inside one
 * transaction. Reading and writing are thus two passes that meet in the spool, and an entry's
 * place in the source travels with it for later messages. The sink's tallies and the batch's
 * duplicates make up the final report. The target must stay closed while the source is read.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "tools/access_source.h"
#include "tools/command.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/known_entries.h"
#include "tools/phone_book_file.h"
#include "tools/phone_table.h"
#include "tools/progress.h"
#include "tools/spool.h"
#include "tools/text.h"
#include "tools/vcard_format.h"

namespace qalvenor::tools {
namespace {

// HelpAsMan parses this text too, so its layout carries meaning: the usage line comes first, a
// list term is indented by two spaces with at least two more before its description, continuation
// lines are indented deeper, and an empty line ends a block.
constexpr std::string_view kHelp =
    "Usage: qalvenor-db import [OPTIONS] SOURCE TARGET\n"
    "\n"
    "Adds the entries of SOURCE to the phone book TARGET, in one transaction: either every entry\n"
    "is added or, when anything fails, TARGET stays as it was. SOURCE is only read, never\n"
    "written: it is read whole into a temporary file (in TMPDIR, or /tmp) first, so TARGET is\n"
    "locked only for the short time its entries are written.\n"
    "\n"
    "A TARGET that does not exist is made as a new phone book beside it, under a temporary name\n"
    "(.qalvenor-new-PID-NAME), and takes its name only once it is whole: a killed import never\n"
    "leaves a half-made TARGET, and the next one removes the temporary. An existing TARGET whose\n"
    "\"Name\", \"phon\" or \"ADDERSS\" is declared with a numeric type (which would store\n"
    "0551234871 as 551234871) is refused.\n"
    "\n"
    "The kind of SOURCE comes from its name:\n"
    "\n"
    "  .mdb .accdb   an Access-format file (Jet 3 and Jet 4), read through libmdb: the table\n"
    "                \"PHON\" with the columns \"Name\", \"phon\" and \"ADDERSS\" unless the "
    "options\n"
    "                below name others; null fields stay null. Jet 3 text is decoded from\n"
    "                Windows code page 1256 (Arabic) unless --code-page names another; Jet 4\n"
    "                text is Unicode. The file is read by a separate process that may only\n"
    "                read it; a damaged file that makes it crash, use more than 512 MiB of\n"
    "                memory or read nothing for 5 s is reported as damaged. Every row the\n"
    "                table's definition counts must be read, or nothing is imported.\n"
    "  .csv          CSV (RFC 4180) whose header row names the columns, in UTF-8 (with or without\n"
    "                a byte-order mark), in UTF-16 with a byte-order mark, or in the encoding\n"
    "                --encoding names. Its fields are separated by commas, or by what\n"
    "                --delimiter gives; without it, a header row that has no comma but has\n"
    "                semicolons (or tabs) is taken to be separated by them. A field with nothing\n"
    "                between its separators is null; a quoted field is text, so \"\" is an empty\n"
    "                text. Lines may end in CRLF, LF or CR. The columns are those named by the\n"
    "                options below, or else those of the export that the header row shows. A "
    "Google\n"
    "                Contacts export (a header with \"Given Name\" or \"First Name\", and \"Phone "
    "1 -\n"
    "                Value\", \"E-mail 1 - Value\" or \"Address 1 - Formatted\") gives the name "
    "from\n"
    "                \"Name\", or where it is empty from \"Given Name\", \"Additional Name\" and "
    "\"Family\n"
    "                Name\" (its older header), or from \"First Name\", \"Middle Name\" and \"Last "
    "Name\"\n"
    "                (its newer one); every \"Phone N - Value\" (\" ::: \" separates the numbers "
    "of\n"
    "                one, and a type or label that begins with \"*\" marks the preferred one); "
    "and\n"
    "                the address from the parts of \"Address 1\". An Outlook export (\"First "
    "Name\",\n"
    "                \"Last Name\" and its phone columns) gives the name from \"First Name\", "
    "\"Middle\n"
    "                Name\" and \"Last Name\"; the phones \"Primary Phone\" (preferred), \"Mobile "
    "Phone\",\n"
    "                \"Business Phone\", \"Home Phone\" and Outlook's other phone columns but its\n"
    "                faxes, in that order; and the address from its home columns (else business,\n"
    "                else other). A Thunderbird export (\"Display Name\" and \"Primary Email\")\n"
    "                gives the name from \"Display Name\", or else \"First Name\" and\n"
    "                \"Last Name\"; the phones \"Mobile Number\", \"Work Phone\", \"Home Phone\"\n"
    "                and \"Pager Number\"; and the address from its home columns, else its\n"
    "                work ones. A contact without a name takes its organisation's (Google's\n"
    "                \"Organization 1 - Name\" or \"Organization Name\", Outlook's \"Company\",\n"
    "                Thunderbird's \"Organization\"). Any other file: the name from the first\n"
    "                of \"Name\", \"Full Name\" and \"الاسم\" that it has; the phones\n"
    "                from every one of \"phon\", \"Phone\", \"Telephone\", \"Mobile\",\n"
    "                \"الهاتف\", \"رقم الهاتف\" and \"الجوال\"; and the address\n"
    "                from the first of \"ADDERSS\", \"Address\" and \"العنوان\"\n"
    "                (in any case). The report says which export was recognised, and names\n"
    "                each column that held values no field takes, with how many contacts had\n"
    "                one.\n"
    "  .txt          Excel's \"Unicode Text\": read as CSV whose fields are separated by tabs\n"
    "                (unless --delimiter names another), in UTF-16 with its byte-order mark.\n"
    "  .vcf .vcard   vCard 2.1, 3.0 or 4.0: an entry per card from its first FN (or, where it has\n"
    "                none or an empty one, its N: given, additional and family names), every TEL\n"
    "                and its first ADR; a missing one gives a null field, and a card with none of\n"
    "                them is passed over. The preferred TEL (2.1's PREF, 3.0's TYPE=pref, 4.0's\n"
    "                PREF=1) comes first. A card whose FN and N are empty takes the name of its\n"
    "                ORG. The report names each property that held values no field takes (such\n"
    "                as EMAIL or NOTE), with how many cards had one.\n"
    "\n"
    "Several parts make one field: a name's are joined by a space; an address's by \", \", or\n"
    "by the Arabic comma (U+060C) and a space where either of two neighbouring parts is in\n"
    "Arabic; a contact's phone numbers by \" / \", the preferred one (or the first) first and\n"
    "the others in the source's order (a number that repeats an earlier one of the contact is\n"
    "left out).\n"
    "\n"
    "Spaces (and tabs, line breaks and no-break spaces) at the start and end of a field are\n"
    "removed, and the report says in how many fields; --keep-spaces keeps them.\n"
    "\n"
    "An entry whose name, phone and address all equal those of an entry TARGET held before the\n"
    "import is passed over and counted (null equals only null), unless --keep-duplicates is\n"
    "given; entries repeated within SOURCE are all added, so an export imports back into the\n"
    "same entries. TARGET's entries are read once for this while its write lock is held (for a\n"
    "SOURCE of more than 2,097,152 entries, their fingerprints are kept in the temporary folder,\n"
    "16 bytes an entry, and read again for each further 2,097,152); the comparison keeps at\n"
    "most 64 MiB of memory, whatever the sizes of SOURCE and TARGET. (A phone book linked to a\n"
    "server table takes every entry: its entries are not compared.)\n"
    "\n"
    "Limits: a field (a CSV field, or the value of an FN, N, TEL or ADR) of at most 16 MiB, and\n"
    "the TEL values of one card or the fields read from one CSV record of at most 16 MiB and\n"
    "48 MiB together; a CSV header row, or a vCard line's name and parameters, of at most\n"
    "64 KiB. Other lines may be of any length (a vCard PHOTO, a CSV record of many columns):\n"
    "they are read as they stream by, never held whole. A limit that is hit is reported with\n"
    "the file and the line. A field that holds a NUL byte (0x00) is not text: the import is\n"
    "refused, naming the file and the line.\n"
    "\n"
    "Options:\n"
    "  --table NAME            the Access table to read (default \"PHON\")\n"
    "  --name-column NAME      the column that holds the name (default \"Name\"); for CSV, give\n"
    "                          it once for each column whose parts make the name, in order:\n"
    "                          --name-column 'First Name' --name-column 'Last Name'\n"
    "  --phone-column NAME     the column that holds the phone number (default \"phon\"); for\n"
    "                          CSV, once for each column that holds a number, the preferred first\n"
    "  --address-column NAME   the column that holds the address (default \"ADDERSS\"); for\n"
    "                          CSV, once for each of its parts, in order\n"
    "                          (give '' for a column the source does not have: that field of\n"
    "                          every entry is then null)\n"
    "  --delimiter C           CSV: the character between fields, such as ';' or '|', or 'tab'\n"
    "  --encoding NAME         CSV: the file's encoding, a name that iconv knows (such as\n"
    "                          windows-1256, what Excel writes in Arabic; or UTF-16LE) or a\n"
    "                          Windows code page's number\n"
    "  --first-phone-only      CSV and vCard: keep only a contact's preferred (or first) phone\n"
    "                          number\n"
    "  --keep-duplicates       add an entry even where TARGET has one with the same name,\n"
    "                          phone and address\n"
    "  --keep-spaces           keep the spaces at the start and end of fields\n"
    "  --code-page CP          the code page of Jet 3 text: a number such as 1252, or a name that\n"
    "                          iconv knows (default 1256)\n"
    "  --keep-readable         for a damaged Access file of which some rows cannot be read, or\n"
    "                          that gives rows the table does not hold: add the rows that can\n"
    "                          be read and say how many were left out (without it, such a file\n"
    "                          is refused)\n"
    "\n"
    "It prints how many entries it added and how many parts of SOURCE it passed over, and why;\n"
    "how a CSV file was read where it was not plain CSV in UTF-8; and how many contacts had more\n"
    "than one phone number, and how they were stored.\n"
    "Ctrl-C or SIGTERM stops it within a second: while SOURCE is read or its entries are\n"
    "written, TARGET stays as it was and the exit status is 130; a request that comes during\n"
    "the commit itself lets the commit finish, and the command says so (exit status 0).\n";

// The first flag says that the option takes a value, which BashCompletion also relies on. The
// second is set on the three column options, which a CSV import may give several times. The table
// holds the options of every source kind together; RunImport refuses those that do not fit the
// kind at hand.
constexpr OptionRule kOptions[] = {{"table", true},
                                   {"name-column", true, true},
                                   {"phone-column", true, true},
                                   {"address-column", true, true},
                                   {"delimiter", true},
                                   {"encoding", true},
                                   {"first-phone-only", false},
                                   {"keep-duplicates", false},
                                   {"keep-spaces", false},
                                   {"code-page", true},
                                   {"keep-readable", false}};
constexpr std::string_view kPositional[] = {"SOURCE", "TARGET"};

// Excel's "Unicode Text" is CSV in UTF-16 (with its mark) whose fields are separated by tabs.
enum class SourceKind { Access, Csv, UnicodeText, VCard };

// Looks at the last extension alone and opens nothing, so it can run before any file is touched:
// "Book.MDB" is an Access source, while "book.csv.gz" is refused.
SourceKind KindOfSource(const std::string& path) {
  std::string extension = Utf8FromPath(PathFromUtf8(path).extension());
  // Lowers ASCII letters by hand, so the locale plays no part and the bytes of other UTF-8
  // characters stay as they are.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == ".mdb" || extension == ".accdb") return SourceKind::Access;
  if (extension == ".csv") return SourceKind::Csv;
  if (extension == ".txt") return SourceKind::UnicodeText;
  if (extension == ".vcf" || extension == ".vcard") return SourceKind::VCard;
  throw UsageError(Format(Tr("cannot tell what kind of file %1 is from its name: an Access file "
                             "ends in .mdb or .accdb, a CSV file in .csv, Excel's Unicode Text in "
                             ".txt, a vCard file in .vcf or .vcard"),
                          {Quoted(path)}));
}

// Throws at the first listed option that was given, so an option that would have no effect on this
// kind of source is reported instead of being ignored.
void RefuseOptions(const Arguments& args, std::initializer_list<std::string_view> options,
                   std::string_view kind) {
  for (const std::string_view option : options) {
    if (args.Has(option)) {
      throw UsageError(Format(Tr("'--%1' does not apply to %2 sources"), {option, kind}));
    }
  }
}

// An Access table's field comes from one column.
std::optional<std::string> OneColumn(const Arguments& args, std::string_view option) {
  const std::vector<std::string> columns = args.Values(option);
  if (columns.size() > 1) {
    throw UsageError(
        Format(Tr("'--%1' names one column for Access sources (several are joined only from CSV)"),
               {option}));
  }
  // Not given is different from given as '': the first leaves the default column in
  // AccessColumnsFrom, the second passes an empty name on, which the help defines as a field that
  // is null in every entry.
  if (columns.empty()) return std::nullopt;
  return columns.front();
}

// Starts from the defaults of ColumnChoice and overwrites only the columns that were named, so
// naming one column does not disturb the other two.
ColumnChoice AccessColumnsFrom(const Arguments& args) {
  ColumnChoice columns;
  if (auto name = OneColumn(args, "name-column")) columns.name = *name;
  if (auto phone = OneColumn(args, "phone-column")) columns.phone = *phone;
  if (auto address = OneColumn(args, "address-column")) columns.address = *address;
  return columns;
}

// Without the option the result is empty, which leaves the CSV reader to find the columns from the
// header row. Otherwise the names keep their order on the command line, which is the order in
// which the parts are joined: 'First Name' then 'Last Name' gives the given name first.
std::optional<std::vector<std::string>> ColumnList(const Arguments& args, std::string_view option) {
  if (!args.Has(option)) return std::nullopt;
  return args.Values(option);
}

char DelimiterFrom(const std::string& text) {
  // Accepts the word, a backslash followed by "t" as typed in a shell, and a real tab character.
  if (text == "tab" || text == "\\t" || text == "\t") return '\t';
  // The size is tested first, so text[0] is read only when there is exactly one byte. A character
  // outside ASCII takes several bytes in UTF-8 and already fails on its size. The cast is needed
  // where char is signed, as a byte of 0x80 or more would otherwise be negative and pass.
  if (text.size() != 1 || text == "\"" || text == "\r" || text == "\n" ||
      static_cast<unsigned char>(text[0]) >= 0x80) {
    throw UsageError(Format(Tr("'--delimiter' takes one ASCII character other than a quote or a "
                               "line break (such as ';' or '|'), or 'tab', not '%1'"),
                            {text}));
  }
  return text[0];
}

CsvOptions CsvOptionsFrom(const Arguments& args) {
  CsvOptions options;
  options.columns.name = ColumnList(args, "name-column");
  options.columns.phone = ColumnList(args, "phone-column");
  options.columns.address = ColumnList(args, "address-column");
  if (auto delimiter = args.Value("delimiter")) options.delimiter = DelimiterFrom(*delimiter);
  options.encoding = args.Value("encoding");
  options.first_phone_only = args.Has("first-phone-only");
  return options;
}

// The three usual separators are named in words, as a tab between quotes could not be seen in a
// message; another one such as '|' is shown quoted.
std::string DelimiterName(char delimiter) {
  switch (delimiter) {
    case ',':
      return Tr("commas");
    case ';':
      return Tr("semicolons");
    case '\t':
      return Tr("tabs");
    default:
      return Quoted(std::string(1, delimiter));
  }
}

// The line that says how a CSV file was read, where it was not plain CSV in UTF-8.
std::string CsvLayoutReport(const std::string& source, const CsvLayout& layout) {
  // A recognised export is reported even when it uses commas and UTF-8, because it changes which
  // columns were read.
  if (layout.export_name.empty() && layout.delimiter == ',' && layout.encoding == "UTF-8") {
    return "";
  }
  // A comma is what a reader of the report expects, so it is not announced as found even if the
  // layout marks it so.
  const bool found = layout.delimiter_found && layout.delimiter != ',';
  const char* pattern = nullptr;
  if (layout.export_name.empty()) {
    pattern = found ? Tr("Read %1 as %2, its fields separated by %3 (found from its header row), "
                         "in %4.\n")
                    : Tr("Read %1 as %2, its fields separated by %3, in %4.\n");
  } else {
    pattern = found ? Tr("Read %1 as %2, its fields separated by %3 (found from its header row), "
                         "in %4; the export's columns give the name, phones and address, except "
                         "those named with --name-column, --phone-column or --address-column.\n")
                    : Tr("Read %1 as %2, its fields separated by %3, in %4; the export's columns "
                         "give the name, phones and address, except those named with "
                         "--name-column, --phone-column or --address-column.\n");
  }
  // The four patterns take the same four arguments in the same order; a file of no known export is
  // called "CSV".
  return Format(pattern, {Quoted(source), layout.export_name.empty() ? "CSV" : layout.export_name,
                          DelimiterName(layout.delimiter), layout.encoding});
}

void CheckSourceAndTarget(const std::string& source, const std::string& target) {
  namespace fs = std::filesystem;
  // The error code is passed to keep the filesystem calls from throwing and is not read
  // afterwards: the file type, or the false result, tells enough.
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(source), ec);
  if (status.type() == fs::file_type::not_found) {
    throw ToolError(Format(Tr("the source %1 does not exist"), {Quoted(source)}));
  }
  // Also reached when the status cannot be read for a reason other than absence, as the type is
  // then neither regular nor not_found. Links are followed, so a link to a regular file is
  // accepted.
  if (status.type() != fs::file_type::regular) {
    throw ToolError(Format(Tr("the source %1 is not a regular file"), {Quoted(source)}));
  }
  // Compares the files themselves and not their paths, so a link or another spelling of the same
  // path is caught. For a target that does not exist yet the call gives false, and the import goes
  // on.
  if (fs::equivalent(PathFromUtf8(source), PathFromUtf8(target), ec)) {
    throw ToolError(Format(Tr("%1 is both the source and the target"), {Quoted(source)}));
  }
}

// Why the entries that a TARGET held before are passed over.
constexpr std::string_view kInTarget = "entries already in the phone book";

// Keeps each entry in the spool as it comes and keeps count of what was passed over.
class SpoolSink : public EntrySink {
 public:
  // Keeps references to the spool, the progress and the context, so all three must outlive the
  // sink.
  SpoolSink(EntrySpool& spool, Progress& progress, CommandContext& context, bool keep_spaces)
      : spool_(spool), progress_(progress), context_(context), keep_spaces_(keep_spaces) {}

  void Add(const EntryView& entry, std::uint64_t place) override {
    // Here the fields go in unchanged and the count of trimmed fields stays 0, so the report has
    // no line about removed spaces.
    if (keep_spaces_) {
      spool_.Append(entry, place);
      return;
    }
    // Works on a copy because the reader's entry is const. A trimmed field is a narrower view of
    // the same text, so no characters are copied.
    EntryView trimmed = entry;
    for (const FieldId field : kFieldIds) {
      const Value& value = entry[field];
      if (!value) continue;
      const std::string_view kept = TrimmedSpaces(*value);
      // Trimming can only shorten, so an equal size means nothing was removed. Fields are counted,
      // not entries: an entry with " Ali" as its name and "0551 " as its phone adds 2.
      if (kept.size() == value->size()) continue;
      trimmed[field] = kept;
      trimmed_ += 1;
    }
    spool_.Append(trimmed, place);
  }
  void NotTaken(std::string_view column, std::uint64_t contacts) override {
    not_taken_.emplace_back(column, contacts);
  }
  void CheckStop() override { progress_.ThrowIfStopRequested(); }
  // Called for a contact with more than one number; how many it had is not used. `reordered` says
  // that the preferred number was not the first in the source, so the second count can never
  // exceed the first.
  void ManyPhones(std::size_t, bool reordered) override {
    many_phones_ += 1;
    if (reordered) preferred_moved_ += 1;
  }
  void PassOver(std::string_view reason, std::string_view where) override {
    Count(passed_over_, reason, where);
  }
  void Reached(std::uint64_t done, std::uint64_t total) override {
    // Shows the entries kept so far beside the reader's own measure of how far it has come; the
    // two need not move together, as some parts of a source give no entry.
    progress_.Update(spool_.Count(), done, total);
  }
  void Note(std::string_view note) override {
    // A note is printed at once, while the counts wait for the report. Its text is looked up as a
    // whole message for translation, so a note with a varying value inside would find no match.
    context_.err << Format(Tr("note: %1\n"), {Tr(note)});
  }
  void LeftOut(std::uint64_t missing, std::uint64_t total) override {
    // A later call replaces an earlier one, and without any call Report prints no line for it.
    left_out_ = {missing, total};
  }

  // Kept apart from Report because its wording depends on whether the other numbers were stored or
  // dropped. With 5 such contacts, 2 of them reordered, and all numbers kept, the last pattern is
  // chosen with 5 for %1 and 2 for %2.
  void ReportPhones(std::ostream& out, bool first_only) const {
    if (many_phones_ == 0) return;
    const char* pattern = nullptr;
    if (first_only && preferred_moved_ == 0) {
      pattern = TrN(
          "%1 contact had more than one phone number: only the preferred one (or the first) was "
          "kept (--first-phone-only).\n",
          "%1 contacts had more than one phone number: only the preferred one (or the first) was "
          "kept (--first-phone-only).\n",
          many_phones_);
    } else if (first_only) {
      pattern = TrN(
          "%1 contact had more than one phone number: only the preferred one (or the first) was "
          "kept (--first-phone-only); for %2 the preferred one was not the first in the source.\n",
          "%1 contacts had more than one phone number: only the preferred one (or the first) was "
          "kept (--first-phone-only); for %2 the preferred one was not the first in the source.\n",
          many_phones_);
    } else if (preferred_moved_ == 0) {
      pattern =
          TrN("%1 contact had more than one phone number: all were stored, joined by \"%3\", the "
              "preferred one (or the first) first.\n",
              "%1 contacts had more than one phone number: all were stored, joined by \"%3\", the "
              "preferred one (or the first) first.\n",
              many_phones_);
    } else {
      pattern = TrN(
          "%1 contact had more than one phone number: all were stored, joined by \"%3\", the "
          "preferred one (or the first) first; for %2 the preferred one was not the first in the "
          "source.\n",
          "%1 contacts had more than one phone number: all were stored, joined by \"%3\", the "
          "preferred one (or the first) first; for %2 the preferred one was not the first in the "
          "source.\n",
          many_phones_);
    }
    // One argument list serves all four patterns, so the numbering is fixed: %1 the contacts, %2
    // those reordered, %3 the separator. Patterns that have no use for %2 or %3 leave them out.
    out << Format(
        pattern, {std::to_string(many_phones_), std::to_string(preferred_moved_), kPhoneSeparator});
  }

  // `count` takes in every case, while `where` holds only the first few places, so the two differ
  // once the limit is reached.
  struct Places {
    std::uint64_t count = 0;
    std::vector<std::string> where;
  };
  using PlacesByReason = std::map<std::string, Places, std::less<>>;

  // Static and working on a map it is given, so that SpooledBatch can keep its own tally of
  // duplicates in the same form.
  static void Count(PlacesByReason& places, std::string_view reason, std::string_view where) {
    // The map's transparent comparison lets a string_view be looked up directly; a string is built
    // only when a reason comes for the first time.
    auto found = places.find(reason);
    if (found == places.end()) found = places.emplace(std::string(reason), Places{}).first;
    found->second.count += 1;
    // Stops storing places at the limit but goes on counting, so memory stays small however many
    // entries are passed over. After 12 cases the count is 12 and 10 places are held.
    if (found->second.where.size() < kPlacesShown) found->second.where.emplace_back(where);
  }

  // The line for the entries passed over for one reason, whole for each reason it knows.
  static const char* PassedOverPattern(std::string_view reason, std::uint64_t count) {
    if (reason == kInTarget) {
      return TrN("Passed over %1 entries already in the phone book (%2).\n",
                 "Passed over %1 entries already in the phone book (%2).\n", count);
    }
    if (reason == kCardsWithoutFields) {
      return TrN("Passed over %1 cards without FN, N, TEL or ADR (%2).\n",
                 "Passed over %1 cards without FN, N, TEL or ADR (%2).\n", count);
    }
    // Null sends Report to a plain sentence built from the reason itself, so a new reason is still
    // reported before it has a translated pattern here.
    return nullptr;
  }

  // Lists the reasons in the alphabetical order of the map, not in the order they came up. It is
  // static so that RunImport can print the batch's duplicates with it as well.
  static void Report(std::ostream& out, const PlacesByReason& passed_over) {
    for (const auto& [reason, places] : passed_over) {
      std::string where;
      for (std::size_t i = 0; i < places.where.size(); ++i) {
        where += (i ? ", " : "") + places.where[i];
      }
      // Tells that the list is cut short: with 12 cases the ten stored places are followed by ",
      // ...".
      if (places.count > places.where.size()) where += ", ...";
      const char* pattern = PassedOverPattern(reason, places.count);
      out << (pattern ? Format(pattern, {std::to_string(places.count), where})
                      : "Passed over " + std::to_string(places.count) + " " + reason + " (" +
                            where + ").\n");
    }
  }

  // Each part is printed only when it has something to say, so a plain import adds no lines here.
  void Report(std::ostream& out) const {
    Report(out, passed_over_);
    if (trimmed_ != 0) {
      out << Format(TrN("Removed the spaces at the start or end of %1 field (--keep-spaces keeps "
                        "them as the source has them).\n",
                        "Removed the spaces at the start or end of %1 fields (--keep-spaces keeps "
                        "them as the source has them).\n",
                        trimmed_),
                    {std::to_string(trimmed_)});
    }
    if (!not_taken_.empty()) {
      std::string columns;
      for (std::size_t i = 0; i < not_taken_.size(); ++i) {
        // Keeps the order in which the reader named the columns, and each one picks its own
        // singular or plural: "NOTE" (1 contact), "EMAIL" (3 contacts).
        const auto& [column, contacts] = not_taken_[i];
        columns += (i == 0 ? "" : ", ") +
                   Format(TrN("\"%1\" (%2 contact)", "\"%1\" (%2 contacts)", contacts),
                          {column, std::to_string(contacts)});
      }
      out << Format(Tr("Not imported, as no field takes them: the values of %1.\n"), {columns});
    }
    if (left_out_) {
      out << Format(Tr("Left out %1 of the %2 entries the source holds: they could not be read "
                       "(--keep-readable).\n"),
                    {std::to_string(left_out_->first), std::to_string(left_out_->second)});
    }
  }

 private:
  // Limits both the length of a report line and the places held in memory for each reason.
  static constexpr std::size_t kPlacesShown = 10;
  EntrySpool& spool_;
  Progress& progress_;
  CommandContext& context_;
  PlacesByReason passed_over_;
  // The entries that could not be read, then the total the source holds, in that order.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> left_out_;
  std::uint64_t many_phones_ = 0;
  std::uint64_t preferred_moved_ = 0;
  bool keep_spaces_;
  std::uint64_t trimmed_ = 0;
  std::vector<std::pair<std::string, std::uint64_t>> not_taken_;
};

// How the source is to be read, from the command line: checked before any file is touched.
struct ReadingOptions {
  // Only the part that belongs to the source's kind is filled in; the others keep their defaults
  // and are not read.
  AccessOptions access;
  CsvOptions csv;
  VCardOptions vcard;
};

// Values are checked as they are taken over: a bad delimiter, or two columns for one Access field,
// throws from here. RunImport therefore calls it before it looks at the source or the target.
ReadingOptions ReadingOptionsFrom(SourceKind kind, const Arguments& args) {
  ReadingOptions options;
  switch (kind) {
    case SourceKind::Access:
      if (auto table = args.Value("table")) options.access.table = *table;
      options.access.columns = AccessColumnsFrom(args);
      options.access.code_page = args.Value("code-page");
      options.access.keep_readable = args.Has("keep-readable");
      break;
    case SourceKind::Csv:
      options.csv = CsvOptionsFrom(args);
      break;
    case SourceKind::UnicodeText:
      options.csv = CsvOptionsFrom(args);
      // A --delimiter on the command line wins; otherwise the tab is set as if it had been given
      // there.
      if (!options.csv.delimiter) options.csv.delimiter = '\t';
      break;
    case SourceKind::VCard:
      options.vcard.first_phone_only = args.Has("first-phone-only");
      break;
  }
  return options;
}

// Reads the source into the sink; gives what the summary says of how it was read.
std::string ReadSource(SourceKind kind, const std::string& source, const ReadingOptions& options,
                       EntrySink& sink) {
  // Returns only after the reader has pushed its last entry into the sink. Access and vCard
  // sources give an empty text, which RunImport can print without a test.
  switch (kind) {
    case SourceKind::Access:
      ReadAccess(source, options.access, sink);
      break;
    case SourceKind::Csv:
    case SourceKind::UnicodeText:
      // The layout is known only once ReadCsv has returned, so the line about it is made after the
      // reading.
      return CsvLayoutReport(source, ReadCsv(source, options.csv, sink));
    case SourceKind::VCard:
      ReadVCards(source, sink, options.vcard);
      break;
  }
  return "";
}

std::string PlaceName(SourceKind kind, std::uint64_t place) {
  return Format(kind == SourceKind::Access ? Tr("row %1") : Tr("line %1"), {std::to_string(place)});
}

// The long form for an error that stands alone: it names the file too, and says whether the line
// is that of a record or of a card.
std::string PlaceInSource(SourceKind kind, const std::string& source, std::uint64_t place) {
  switch (kind) {
    case SourceKind::Access:
      return Format(Tr("%1, row %2"), {Quoted(source), std::to_string(place)});
    case SourceKind::Csv:
    case SourceKind::UnicodeText:
      return Format(Tr("%1, the record at line %2"), {Quoted(source), std::to_string(place)});
    case SourceKind::VCard:
      return Format(Tr("%1, the card at line %2"), {Quoted(source), std::to_string(place)});
  }
  // The switch covers all four kinds; this is for a value outside the enum, as the function must
  // return something.
  return Quoted(source);
}

// The spooled entries as the import adds them, in order, inside the target's transaction,
// passing over those whose three fields equal an entry the target held before (unless duplicates
// are kept, or the target's engine cannot tell), a block of the spool at a time (see
// KnownEntries). A stop request rolls the whole of it back; an entry that the target's own table
// refuses (a constraint of its own) is named by its place in the source.
class SpooledBatch final : public store::EntryBatch {
 public:
  SpooledBatch(EntrySpool& spool, SourceKind kind, const std::string& source, bool keep_duplicates,
               Progress& progress)
      : spool_(spool),
        kind_(kind),
        source_(source),
        keep_duplicates_(keep_duplicates),
        progress_(progress) {}

  // Puts everything back to the start, so the same batch can be begun again on another table, as
  // happens when a new target turns out to have been made meanwhile. Counts and duplicates from an
  // earlier start would otherwise be reported twice.
  void Begin(store::EntriesBefore* before) override {
    // Noted even when duplicates are kept; a null pointer means that the engine cannot show its
    // earlier entries during the write.
    compared_ = before != nullptr;
    known_.reset();
    if (!keep_duplicates_ && before) {
      // The callback lets a stop request break off a long read of the target's entries.
      known_.emplace(*before, [&] { progress_.ThrowIfStopRequested(); });
    }
    // Nothing can match in a target that held no entries, so the extra pass over each block is
    // spared.
    compare_ = known_ && !known_->WasEmpty();
    duplicates_.clear();
    given_ = done_ = left_in_block_ = 0;
    spool_.Rewind();
  }

  // Gives one entry per call and skips duplicates inside the loop. The entry is a view into
  // spooled_, so it holds only until the next call overwrites it.
  bool Next(EntryView& entry) override {
    while (done_ < spool_.Count()) {
      // Must come before the read below, as ReadBlock reads ahead through spooled_ and then moves
      // the spool back to where it was.
      if (compare_ && left_in_block_ == 0) ReadBlock();
      if (!spool_.Next(spooled_)) break;
      // done_ counts entries taken from the spool, given_ those handed to the table. With five
      // entries in one block and the second a duplicate, two reads leave done_ at 2, given_ at 1
      // and left_in_block_ at 3.
      ++done_;
      if (compare_) --left_in_block_;
      if (compare_ && known_->HeldBefore(spooled_.entry.View())) {
        SpoolSink::Count(duplicates_, kInTarget, PlaceName(kind_, spooled_.place));
        // Progress is updated for skipped entries too; a long run of duplicates would otherwise
        // look like a standstill.
        progress_.Update(given_, done_, spool_.Count());
        continue;
      }
      progress_.Update(++given_, done_, spool_.Count());
      entry = spooled_.entry.View();
      return true;
    }
    // The last moment to stop: what comes after is the commit, which runs to its end.
    progress_.ThrowIfStopRequested();
    return false;
  }

  void Refused(const store::Failure& why) override {
    // A full disk is no fault of this entry, so the method returns and leaves the failure to its
    // caller instead of blaming a place in the source.
    if (why.kind() == store::ErrorKind::DiskFull) return;
    // spooled_ still holds the entry that Next gave last, which is the one refused, so its place
    // can be named.
    throw ToolError(Format(Tr("%1: the target refused the entry, so nothing was imported: %2"),
                           {PlaceInSource(kind_, source_, spooled_.place), why.what()}));
  }

  // Whether the target's entries were compared with the source's (where duplicates were not
  // kept): false for an engine that cannot read them inside the write.
  bool Compared() const noexcept { return compared_; }
  // Where the entries passed over as duplicates were.
  const SpoolSink::PlacesByReason& Duplicates() const noexcept { return duplicates_; }

 private:
  // Notes the fingerprints of the next block of the spool and reads the target's earlier entries
  // for them, then goes back to the block's start.
  void ReadBlock() {
    // The last block may be shorter. With blocks of 2,097,152 entries, the figure in the help, a
    // spool of 5,000,000 is taken as two full blocks and one of 805,696.
    const std::uint64_t count =
        std::min<std::uint64_t>(KnownEntries::kBlockEntries, spool_.Count() - done_);
    // Has to be noted before the loop, which moves the spool through the whole block.
    const EntrySpool::Position start = spool_.Tell();
    known_->BeginBlock(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count && spool_.Next(spooled_); ++i) {
      known_->Expect(spooled_.entry.View());
      // Looks for a stop request once in 4096 entries, starting with the first, so the check costs
      // little.
      if (i % 4096 == 0) progress_.ThrowIfStopRequested();
    }
    // True while more of the spool follows this block, which means the target's entries will be
    // needed again; false for the last block.
    known_->ReadBook(done_ + count < spool_.Count());
    // Next must read the same entries again to compare and give them; without going back, the
    // whole block would be lost.
    spool_.Seek(start);
    left_in_block_ = count;
  }

  EntrySpool& spool_;
  SourceKind kind_;
  // A reference, so the caller's string must outlive the batch; in RunImport it belongs to the
  // arguments.
  const std::string& source_;
  bool keep_duplicates_;
  Progress& progress_;
  // Made in Begin, as it needs the target's earlier entries; empty when duplicates are kept or the
  // engine cannot show them.
  std::optional<KnownEntries> known_;
  // compare_ decides whether Next looks for duplicates, compared_ only tells whether the engine
  // would have allowed it. They differ for an empty target, where compared_ is true and compare_
  // false.
  bool compare_ = false, compared_ = false;
  // Backs the view that Next gives out and keeps the entry's place for Refused, so it must not
  // change between the two.
  EntrySpool::Spooled spooled_;
  std::uint64_t given_ = 0, done_ = 0, left_in_block_ = 0;
  SpoolSink::PlacesByReason duplicates_;
};

// Adds the batch to the table in one transaction, saying on which phone book a failure came.
std::uint64_t AddAll(store::PhoneTable& table, SpooledBatch& batch, const std::string& target) {
  // The inner handler sees a failure first. What it throws on unchanged still passes through
  // OnTable, which is given the target and the action for its message.
  return OnTable(target, "writing to", [&] {
    try {
      return table.InsertAll(batch);
    } catch (const store::Failure& failure) {
      // Only a commit whose outcome is unknown gets its own message, as the usual promise that a
      // failed import changed nothing cannot be made there.
      if (failure.kind() != store::ErrorKind::OutcomeUnknown) throw;
      throw ToolError(Format(Tr("adding the entries to %1: %2. The connection broke during "
                                "COMMIT, so whether they were added is not known; look at the "
                                "phone book before importing again."),
                             {Quoted(target), failure.what()}));
    }
  });
}

// Goes from the cheapest check to the dearest: options, paths, the existing target, the source,
// and the write last. Failures leave by exception, so the only status returned is kExitOk.
int RunImport(const Arguments& args, CommandContext& context) {
  Progress progress(context, "importing");
  args.RequirePositional(kPositional);
  // Both names are references into the arguments, which live until the command ends; the batch
  // relies on that.
  const std::string& source = args.Positional()[0];
  const std::string& target = args.Positional()[1];
  const SourceKind kind = KindOfSource(source);
  // The four tests together leave each kind only its own options: --encoding passes for a .txt
  // source, which is read as CSV, but throws for .mdb, and --table does the reverse.
  if (kind != SourceKind::Access) {
    RefuseOptions(args, {"table", "code-page", "keep-readable"}, Tr("CSV and vCard"));
  }
  // An Access phone comes from a single column, so there is no list of numbers to choose from.
  if (kind == SourceKind::Access) RefuseOptions(args, {"first-phone-only"}, "Access");
  const bool csv = kind == SourceKind::Csv || kind == SourceKind::UnicodeText;
  if (!csv) RefuseOptions(args, {"delimiter", "encoding"}, Tr("Access and vCard"));
  if (kind == SourceKind::VCard) {
    RefuseOptions(args, {"name-column", "phone-column", "address-column"}, "vCard");
  }
  const bool keepDuplicates = args.Has("keep-duplicates");
  const ReadingOptions options = ReadingOptionsFrom(kind, args);
  CheckSourceAndTarget(source, target);

  // An existing target is checked before the source is read, and is closed while it is: an
  // Access file is read by a copy of this process, which must not be made while the store's
  // threads run (the copy would inherit, held for good, the locks they held at that moment).
  bool isNew = KindOfFile(target) == FileKind::Missing;
  // Opened for writing although nothing is written yet, so a target that cannot be opened that way
  // fails before a long read; reset closes it at once.
  if (!isNew) OpenPhoneTable(target, PhoneBook::Mode::ReadWrite).reset();

  // Declared before the sink and the batch, which refer to it, and so destroyed after them.
  EntrySpool spool;
  SpoolSink sink(spool, progress, context, args.Has("keep-spaces"));
  const std::string howRead = ReadSource(kind, source, options, sink);
  // A request that came at the very end of the reading is honoured here, before the target is
  // opened again.
  progress.ThrowIfStopRequested();
  std::unique_ptr<store::PhoneTable> existing;
  if (!isNew) existing = OpenPhoneTable(target, PhoneBook::Mode::ReadWrite);

  SpooledBatch batch(spool, kind, source, keepDuplicates, progress);
  std::uint64_t added = 0;
  // Used for a new and for an existing target alike. The count is assigned, not added up, so if it
  // runs a second time only the last run is reported.
  const auto fill = [&](store::PhoneTable& table) { added = AddAll(table, batch, target); };
  // CreatePhoneTable is called only for a missing target. When it succeeds the entries are already
  // in, and the write further down is skipped.
  if (isNew && !CreatePhoneTable(target, fill)) {
    // Another import made it meanwhile: these entries go after its own, as if this one had
    // begun once that one had ended.
    context.err << Format(Tr("note: %1 was made by another command while the source was read; "
                             "the entries are added to it\n"),
                          {Quoted(target)});
    // Sends the import into the write to an existing table below and also picks the summary line
    // that does not speak of a new phone book.
    isNew = false;
    existing = OpenPhoneTable(target, PhoneBook::Mode::ReadWrite);
  }
  if (!isNew) {
    try {
      // A stop request during the write comes out of here as an exception as well, so it takes the
      // same way back as a failed write.
      fill(*existing);
    } catch (...) {
      // The table is closed before RestoreAfterFailedWrite works on its file, and the first
      // exception then goes on unchanged.
      existing.reset();
      RestoreAfterFailedWrite(target);
      throw;
    }
  }
  // Without this note the user could take a missing duplicate line to mean that there were none.
  // With --keep-duplicates nobody asked for a comparison, so nothing is said.
  if (!keepDuplicates && !batch.Compared()) {
    context.err << Format(Tr("note: %1 is linked to a server table, where entries that are "
                             "there already are not looked for: every entry was added\n"),
                          {Quoted(target)});
  }
  progress.Finish();
  // Next checks for a stop once more after its last entry and throws, so a request still seen here
  // came after that check, too late to undo anything.
  if (progress.StopWasRequested()) {
    context.err << Tr(
        "note: the stop request came while the entries were being committed; the "
        "commit was let finish, so the import is complete\n");
  }
  context.out << Format(
      isNew ? TrN("Added %1 entry from %2 to the new phone book %3.\n",
                  "Added %1 entries from %2 to the new phone book %3.\n", added)
            : TrN("Added %1 entry from %2 to %3.\n", "Added %1 entries from %2 to %3.\n", added),
      {std::to_string(added), Quoted(source), Quoted(target)});
  // Empty for plain CSV, Access and vCard sources, in which case nothing is printed.
  context.out << howRead;
  sink.ReportPhones(context.out, args.Has("first-phone-only"));
  sink.Report(context.out);
  // The duplicates come from the batch and not from the sink, as they are found only during the
  // write. They are printed last so that the explanation below follows them directly.
  SpoolSink::Report(context.out, batch.Duplicates());
  if (!batch.Duplicates().empty()) {
    context.out << Tr(
        "(An entry passed over has the same name, phone and address as one the "
        "phone book held before the import; --keep-duplicates adds such entries "
        "too.)\n");
  }
  return kExitOk;
}

}  // namespace

const Command& ImportCommand() {
  // Built at the first call and kept until the program ends, so the reference handed out stays
  // valid. The help and the option table it is built from are constants of the same lifetime.
  static const Command command{"import",
                               "add the entries of an Access, CSV or vCard file to a phone book",
                               kHelp, kOptions, &RunImport};
  return command;
}

}  // namespace qalvenor::tools
