#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <vector>

#include "tools/access_source.h"
#include "tools/command.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/phone_book_file.h"
#include "tools/progress.h"
#include "tools/text.h"
#include "tools/vcard_format.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db import [OPTIONS] SOURCE TARGET\n"
    "\n"
    "Adds the entries of SOURCE to the phone book TARGET, in one transaction: either every entry\n"
    "is added or, when anything fails, TARGET stays as it was. A TARGET that does not exist is\n"
    "made as a new phone book. SOURCE is only read, never written. The kind of SOURCE comes from\n"
    "its name:\n"
    "\n"
    "  .mdb .accdb   an Access-format file (Jet 3 and Jet 4), read through libmdb: the table\n"
    "                \"PHON\" with the columns \"Name\", \"phon\" and \"ADDERSS\" unless the "
    "options\n"
    "                below name others; null fields stay null. Jet 3 text is decoded from\n"
    "                Windows code page 1256 (Arabic) unless --code-page names another; Jet 4\n"
    "                text is Unicode.\n"
    "  .csv          CSV (RFC 4180) in UTF-8, with or without a byte-order mark, whose header row\n"
    "                names the columns (\"Name\", \"phon\", \"ADDERSS\" unless the options below\n"
    "                name others; other columns are ignored). A field with nothing between its\n"
    "                commas is null; a quoted field is text, so \"\" is an empty text.\n"
    "  .vcf .vcard   vCard 2.1, 3.0 or 4.0: an entry per card from its first FN, TEL and ADR; a\n"
    "                missing one gives a null field, and a card with none of them is passed over.\n"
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
    "\n"
    "It prints how many entries it added and how many parts of SOURCE it passed over, and why.\n";

constexpr OptionRule kOptions[] = {{"table", true},
                                   {"name-column", true},
                                   {"phone-column", true},
                                   {"address-column", true},
                                   {"code-page", true}};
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

// Adds each entry to the target as it comes and keeps count of what was passed over.
class ImportSink : public EntrySink {
 public:
  ImportSink(EntryInserter& inserter, Progress& progress, CommandContext& context)
      : inserter_(inserter), progress_(progress), context_(context) {}

  void Add(const EntryView& entry) override { inserter_.Insert(entry); }
  void PassOver(std::string_view reason, std::string_view where) override {
    auto& places = passed_over_[std::string(reason)];
    places.count += 1;
    if (places.where.size() < kPlacesShown) places.where.emplace_back(where);
  }
  void Reached(std::uint64_t done, std::uint64_t total) override {
    progress_.Update(inserter_.Count(), done, total);
  }
  void Note(std::string_view note) override { context_.err << "note: " << note << "\n"; }

  void Report(std::ostream& out) const {
    for (const auto& [reason, places] : passed_over_) {
      out << "Passed over " << places.count << " " << reason << " (";
      for (std::size_t i = 0; i < places.where.size(); ++i)
        out << (i ? ", " : "") << places.where[i];
      out << (places.count > places.where.size() ? ", ...)" : ")") << ".\n";
    }
  }

 private:
  static constexpr std::size_t kPlacesShown = 10;
  struct Places {
    std::uint64_t count = 0;
    std::vector<std::string> where;
  };
  EntryInserter& inserter_;
  Progress& progress_;
  CommandContext& context_;
  std::map<std::string, Places> passed_over_;
};

int RunImport(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& source = args.Positional()[0];
  const std::string& target = args.Positional()[1];
  const SourceKind kind = KindOfSource(source);
  if (kind != SourceKind::Access) RefuseOptions(args, {"table", "code-page"}, "CSV and vCard");
  if (kind == SourceKind::VCard) {
    RefuseOptions(args, {"name-column", "phone-column", "address-column"}, "vCard");
  }
  CheckSourceAndTarget(source, target);

  std::uint64_t added = 0;
  std::ostringstream passedOver;
  const auto importInto = [&](PhoneBook& book) {
    EntryInserter inserter(book);
    Progress progress(context, "importing");
    ImportSink sink(inserter, progress, context);
    switch (kind) {
      case SourceKind::Access: {
        AccessOptions options;
        if (auto table = args.Value("table")) options.table = *table;
        options.columns = ColumnsFrom(args);
        options.code_page = args.Value("code-page");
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
    progress.Finish();
    added = inserter.Count();
    sink.Report(passedOver);
  };

  const bool isNew = KindOfFile(target) == FileKind::Missing;
  if (isNew) {
    CreatePhoneBook(target, importInto);
  } else {
    PhoneBook book = PhoneBook::Open(target, PhoneBook::Mode::ReadWrite);
    WriteToPhoneBook(book, [&] { importInto(book); });
  }
  context.out << "Added " << added << (added == 1 ? " entry" : " entries") << " from "
              << Quoted(source) << " to " << (isNew ? "the new phone book " : "") << Quoted(target)
              << ".\n"
              << passedOver.str();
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
