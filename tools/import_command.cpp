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
#include "tools/linked_book.h"
#include "tools/phone_book_file.h"
#include "tools/progress.h"
#include "tools/spool.h"
#include "tools/text.h"
#include "tools/vcard_format.h"

namespace qalvenor::tools {
namespace {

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
    "  .csv          CSV (RFC 4180) in UTF-8, with or without a byte-order mark, whose header row\n"
    "                names the columns (\"Name\", \"phon\", \"ADDERSS\" unless the options below\n"
    "                name others; other columns are ignored). A field with nothing between its\n"
    "                commas is null; a quoted field is text, so \"\" is an empty text. Lines may\n"
    "                end in CRLF, LF or CR.\n"
    "  .vcf .vcard   vCard 2.1, 3.0 or 4.0: an entry per card from its first FN, TEL and ADR; a\n"
    "                missing one gives a null field, and a card with none of them is passed over.\n"
    "\n"
    "Limits: a field (a CSV field, or the value of an FN, TEL or ADR) of at most 16 MiB; a CSV\n"
    "header row, or a vCard line's name and parameters, of at most 64 KiB. Other lines may be of\n"
    "any length (a vCard PHOTO, a CSV record of many columns): they are read as they stream by,\n"
    "never held whole. A limit that is hit is reported with the file and the line.\n"
    "\n"
    "Options:\n"
    "  --table NAME            the Access table to read (default \"PHON\")\n"
    "  --name-column NAME      the column that holds the name (default \"Name\")\n"
    "  --phone-column NAME     the column that holds the phone number (default \"phon\")\n"
    "  --address-column NAME   the column that holds the address (default \"ADDERSS\")\n"
    "                          (give '' for a column the source does not have: that field of\n"
    "                          every entry is then null)\n"
    "  --code-page CP          the code page of Jet 3 text: a number such as 1252, or a name that\n"
    "                          iconv knows (default 1256)\n"
    "  --keep-readable         for a damaged Access file of which some rows cannot be read: add\n"
    "                          the rows that can and say how many were left out (without it,\n"
    "                          such a file is refused)\n"
    "\n"
    "It prints how many entries it added and how many parts of SOURCE it passed over, and why.\n"
    "Ctrl-C or SIGTERM stops it within a second: while SOURCE is read or its entries are\n"
    "written, TARGET stays as it was and the exit status is 130; a request that comes during\n"
    "the commit itself lets the commit finish, and the command says so (exit status 0).\n";

constexpr OptionRule kOptions[] = {{"table", true},        {"name-column", true},
                                   {"phone-column", true}, {"address-column", true},
                                   {"code-page", true},    {"keep-readable", false}};
constexpr std::string_view kPositional[] = {"SOURCE", "TARGET"};

enum class SourceKind { Access, Csv, VCard };

SourceKind KindOfSource(const std::string& path) {
  std::string extension = PathFromUtf8(path).extension().string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == ".mdb" || extension == ".accdb") return SourceKind::Access;
  if (extension == ".csv") return SourceKind::Csv;
  if (extension == ".vcf" || extension == ".vcard") return SourceKind::VCard;
  throw UsageError("cannot tell what kind of file " + Quoted(path) +
                   " is from its name: an Access file ends in .mdb or .accdb, a CSV file in .csv, "
                   "a vCard file in .vcf or .vcard");
}

void RefuseOptions(const Arguments& args, std::initializer_list<std::string_view> options,
                   std::string_view kind) {
  for (const std::string_view option : options) {
    if (args.Has(option)) {
      throw UsageError("'--" + std::string(option) + "' does not apply to " + std::string(kind) +
                       " sources");
    }
  }
}

ColumnChoice ColumnsFrom(const Arguments& args) {
  ColumnChoice columns;
  if (auto name = args.Value("name-column")) columns.name = *name;
  if (auto phone = args.Value("phone-column")) columns.phone = *phone;
  if (auto address = args.Value("address-column")) columns.address = *address;
  return columns;
}

void CheckSourceAndTarget(const std::string& source, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(source), ec);
  if (status.type() == fs::file_type::not_found) {
    throw ToolError("the source " + Quoted(source) + " does not exist");
  }
  if (status.type() != fs::file_type::regular) {
    throw ToolError("the source " + Quoted(source) + " is not a regular file");
  }
  if (fs::equivalent(PathFromUtf8(source), PathFromUtf8(target), ec)) {
    throw ToolError(Quoted(source) + " is both the source and the target");
  }
}

// Keeps each entry in the spool as it comes and keeps count of what was passed over.
class SpoolSink : public EntrySink {
 public:
  SpoolSink(EntrySpool& spool, Progress& progress, CommandContext& context)
      : spool_(spool), progress_(progress), context_(context) {}

  void Add(const EntryView& entry, std::uint64_t place) override { spool_.Append(entry, place); }
  void PassOver(std::string_view reason, std::string_view where) override {
    auto& places = passed_over_[std::string(reason)];
    places.count += 1;
    if (places.where.size() < kPlacesShown) places.where.emplace_back(where);
  }
  void Reached(std::uint64_t done, std::uint64_t total) override {
    progress_.Update(spool_.Count(), done, total);
  }
  void Note(std::string_view note) override { context_.err << "note: " << note << "\n"; }
  void LeftOut(std::uint64_t missing, std::uint64_t total) override {
    left_out_ = {missing, total};
  }

  void Report(std::ostream& out) const {
    for (const auto& [reason, places] : passed_over_) {
      out << "Passed over " << places.count << " " << reason << " (";
      for (std::size_t i = 0; i < places.where.size(); ++i)
        out << (i ? ", " : "") << places.where[i];
      out << (places.count > places.where.size() ? ", ...)" : ")") << ".\n";
    }
    if (left_out_) {
      out << "Left out " << left_out_->first << " of the " << left_out_->second
          << " entries the source holds: they could not be read (--keep-readable).\n";
    }
  }

 private:
  static constexpr std::size_t kPlacesShown = 10;
  struct Places {
    std::uint64_t count = 0;
    std::vector<std::string> where;
  };
  EntrySpool& spool_;
  Progress& progress_;
  CommandContext& context_;
  std::map<std::string, Places> passed_over_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> left_out_;
};

void ReadSource(SourceKind kind, const std::string& source, const Arguments& args,
                EntrySink& sink) {
  switch (kind) {
    case SourceKind::Access: {
      AccessOptions options;
      if (auto table = args.Value("table")) options.table = *table;
      options.columns = ColumnsFrom(args);
      options.code_page = args.Value("code-page");
      options.keep_readable = args.Has("keep-readable");
      ReadAccess(source, options, sink);
      break;
    }
    case SourceKind::Csv:
      ReadCsv(source, ColumnsFrom(args), sink);
      break;
    case SourceKind::VCard:
      ReadVCards(source, sink);
      break;
  }
}

std::string PlaceInSource(SourceKind kind, const std::string& source, std::uint64_t place) {
  switch (kind) {
    case SourceKind::Access:
      return Quoted(source) + ", row " + std::to_string(place);
    case SourceKind::Csv:
      return Quoted(source) + ", the record at line " + std::to_string(place);
    case SourceKind::VCard:
      return Quoted(source) + ", the card at line " + std::to_string(place);
  }
  return Quoted(source);
}

// Writes the spooled entries, in order, inside the transaction the caller holds. A stop request
// rolls the whole of it back; an entry that the target's own table refuses (a constraint of its
// own) is named by its place in the source.
void WriteSpooled(PhoneBook& book, EntrySpool& spool, SourceKind kind, const std::string& source,
                  Progress& progress) {
  EntryInserter inserter(book);
  EntrySpool::Spooled spooled;
  spool.Rewind();
  while (spool.Next(spooled)) {
    try {
      inserter.Insert(spooled.entry.View());
    } catch (const ToolError& error) {
      throw ToolError(PlaceInSource(kind, source, spooled.place) +
                      ": the target refused the entry, so nothing was imported: " + error.what());
    }
    progress.Update(inserter.Count(), inserter.Count(), spool.Count());
  }
  // The last moment to stop: what comes after is the commit, which runs to its end.
  progress.ThrowIfStopRequested();
}

// An existing phone book to add to: refused when its fields would change what is written.
PhoneBook OpenTarget(const std::string& target) {
  PhoneBook book = PhoneBook::Open(target, PhoneBook::Mode::ReadWrite);
  if (const auto numeric = NumericFields(book); !numeric.empty()) {
    throw ToolError(Quoted(target) +
                    " would change the entries written to it: " + NumericFieldsProblem(numeric) +
                    ". Nothing was imported; export its entries ('qalvenor-db export') and import "
                    "them with these into a new phone book, whose fields are text");
  }
  return book;
}

int RunImport(const Arguments& args, CommandContext& context) {
  Progress progress(context, "importing");
  args.RequirePositional(kPositional);
  const std::string& source = args.Positional()[0];
  const std::string& target = args.Positional()[1];
  const SourceKind kind = KindOfSource(source);
  if (kind != SourceKind::Access) {
    RefuseOptions(args, {"table", "code-page", "keep-readable"}, "CSV and vCard");
  }
  if (kind == SourceKind::VCard) {
    RefuseOptions(args, {"name-column", "phone-column", "address-column"}, "vCard");
  }
  CheckSourceAndTarget(source, target);

  // An existing target is checked before the source is read, and holds no lock while it is.
  bool isNew = KindOfFile(target) == FileKind::Missing;
  const bool linked = !isNew && LinkOfFile(target).has_value();
  std::optional<PhoneBook> existing;
  if (!isNew && !linked) existing.emplace(OpenTarget(target));

  EntrySpool spool;
  SpoolSink sink(spool, progress, context);
  ReadSource(kind, source, args, sink);
  progress.ThrowIfStopRequested();

  if (linked) {
    // A linked phone book: the spooled entries are added on its server, in one transaction.
    AddToLinkedBook(target, [&](const std::function<void(const EntryView&)>& add) {
      EntrySpool::Spooled spooled;
      spool.Rewind();
      while (spool.Next(spooled)) add(spooled.entry.View());
      progress.ThrowIfStopRequested();
    });
  }
  const auto fill = [&](PhoneBook& book) { WriteSpooled(book, spool, kind, source, progress); };
  if (isNew && !CreatePhoneBook(target, fill)) {
    // Another import made it meanwhile: these entries go after its own, as if this one had
    // begun once that one had ended.
    context.err << "note: " << Quoted(target)
                << " was made by another command while the source was read; the entries are "
                   "added to it\n";
    isNew = false;
    existing.emplace(OpenTarget(target));
  }
  if (!isNew && !linked) WriteToPhoneBook(*existing, [&] { fill(*existing); });
  progress.Finish();
  const std::uint64_t added = spool.Count();
  if (progress.StopWasRequested()) {
    context.err << "note: the stop request came while the entries were being committed; the "
                   "commit was let finish, so the import is complete\n";
  }
  context.out << "Added " << added << (added == 1 ? " entry" : " entries") << " from "
              << Quoted(source) << " to " << (isNew ? "the new phone book " : "") << Quoted(target)
              << ".\n";
  sink.Report(context.out);
  return kExitOk;
}

}  // namespace

const Command& ImportCommand() {
  static const Command command{"import",
                               "add the entries of an Access, CSV or vCard file to a phone book",
                               kHelp, kOptions, &RunImport};
  return command;
}

}  // namespace qalvenor::tools
