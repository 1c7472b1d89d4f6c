#include <array>
#include <vector>

#include "store/connection.h"
#include "store/recordset.h"
#include "tools/command.h"
#include "tools/errors.h"
#include "tools/linked_book.h"
#include "tools/phone_book_file.h"
#include "tools/phone_table.h"
#include "tools/text.h"
#include "tools/translation.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kHelp =
    "Usage: qalvenor-db check PATH\n"
    "\n"
    "Checks the phone book PATH without changing it: the SQLite integrity check, the table\n"
    "\"PHON\" with the fields \"Name\", \"phon\" and \"ADDERSS\" (and that none of them has "
    "a\n"
    "numeric type, which would turn 0551234871 into 551234871), the journal mode, and the counts\n"
    "of entries and of null fields; then opens it as the program does.\n"
    "\n"
    "It never writes to the file, its journal or its write-ahead log (a file in write-ahead\n"
    "logging is opened as the program does through a copy in TMPDIR, or /tmp). Where a write\n"
    "that a crash interrupted is still to be rolled back (a hot journal beside the file), the\n"
    "command says that the file needs one read-write open, which starting the program makes.\n"
    "A phone book whose entries moved to a server ('qalvenor-db link' keeps it as\n"
    "PATH.before-link) is said to refuse writes. Of a linked phone book it reads the server's\n"
    "table as the program does, and says whether the link's role may write it (and which GRANT\n"
    "would let it).\n"
    "\n"
    "Exit status: 0 when the file is sound and the program can open it, 1 otherwise (the\n"
    "report says why), 2 when the command line was wrong.\n";

constexpr std::string_view kPositional[] = {"PATH"};
constexpr std::size_t kProblemsShown = 10;

std::vector<std::vector<std::string>> Query(PhoneBook& book, const char* sql) {
  return QueryTexts(book, sql, "checking");
}

// The integrity check's findings; empty when the file is sound. A file damaged badly enough stops
// the check itself, which is a finding too.
std::vector<std::string> IntegrityProblems(PhoneBook& book) {
  std::vector<std::string> problems;
  try {
    for (const auto& row : Query(book, "PRAGMA integrity_check")) {
      if (row[0] != "ok") problems.push_back(row[0]);
    }
  } catch (const ToolError& error) {
    problems.push_back(error.what());
  }
  return problems;
}

bool HasIntegerPrimaryKey(PhoneBook& book) {
  for (const auto& row :
       Query(book, "SELECT type, pk FROM pragma_table_info('PHON') WHERE pk > 0")) {
    if (EqualsIgnoringCase(row[0], "INTEGER") && row[1] == "1") return true;
  }
  return false;
}

// Opens the file as the program does; the store's message when it cannot.
std::optional<std::string> WhyTheProgramCannotOpen(const std::string& path) {
  try {
    store::Connection connection;
    connection.SetProvider(store::kEngineProvider);
    connection.Open(path);
    store::Recordset cursor;
    cursor.Open("PHON", connection, store::adOpenStatic, store::adLockReadOnly);
    // The program's start-up also fails where the table's read breaks off behind the first entry.
    cursor.FinishReading();
    return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The report's lines of counts: the entries, and the null fields of each, from one read of the
// table as the program reads it, whatever engine keeps it.
std::string Counts(const std::string& path) {
  std::uint64_t entries = 0;
  std::array<std::uint64_t, kFieldCount> nulls{};
  const std::unique_ptr<store::PhoneTable> table = OpenPhoneTable(path, PhoneBook::Mode::ReadOnly);
  ReadEveryEntry(path, *table, [&](std::int64_t, const EntryView& entry) {
    ++entries;
    for (const FieldId field : kFieldIds) nulls[IndexOf(field)] += entry[field] ? 0u : 1u;
  });
  return Format(Tr("  entries:     %1\n"
                   "  null fields: %2 in \"Name\", %3 in \"phon\", %4 in \"ADDERSS\"\n"),
                {std::to_string(entries), std::to_string(nulls[0]), std::to_string(nulls[1]),
                 std::to_string(nulls[2])});
}

struct Findings {
  bool sound = true;
  std::vector<NumericField> numeric;
};

// Reports on the file through a read-only connection of its own.
Findings ReportOnFile(const std::string& path, std::ostream& out) {
  PhoneBook book = PhoneBook::Open(path, PhoneBook::Mode::ReadOnly);
  out << Format(Tr("Phone book %1\n"), {Quoted(path)});
  const std::vector<std::string> problems = IntegrityProblems(book);
  if (problems.empty()) {
    out << Tr("  integrity:   ok\n");
  } else {
    out << Format(TrN("  integrity:   DAMAGED (%1 problem)\n",
                      "  integrity:   DAMAGED (%1 problems)\n", problems.size()),
                  {std::to_string(problems.size())});
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
      out << "    " << problems[i] << "\n";
    }
    return {false, {}};
  }

  out << Tr("  schema:      table \"PHON\" with the fields \"Name\", \"phon\" and \"ADDERSS\"\n");
  Findings findings;
  findings.numeric = NumericFields(book);
  if (!findings.numeric.empty()) {
    out << Format(Tr("               PROBLEM: %1\n"), {NumericFieldsProblem(findings.numeric)});
  }
  if (!HasIntegerPrimaryKey(book)) {
    out << Tr("               note: no INTEGER PRIMARY KEY, so a VACUUM by another tool may "
              "renumber the entries\n");
  }
  const std::string journal = Query(book, "PRAGMA journal_mode")[0][0];
  out << Format(EqualsIgnoringCase(journal, "wal")
                    ? Tr("  journal:     %1 (note: WAL is unsafe on shared folders; the program "
                         "writes with a rollback journal; 'PRAGMA journal_mode = DELETE' in "
                         "sqlite3 turns it back)\n")
                    : Tr("  journal:     %1\n"),
                {journal});
  if (!Query(book, ("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name LIKE '" +
                    std::string(kMovedTriggerPrefix) + "%'")
                       .c_str())
           .empty()) {
    out << Tr("  writes:      REFUSED: its entries moved to a database server ('qalvenor-db "
              "link'); this copy only reads, and the link made from it is the phone book now\n");
  }

  out << Counts(path);
  return findings;
}

// A linked phone book: where its table lies, and its counts as the program reads them.
int CheckLink(const std::string& path, const store::LinkRecord& link, std::ostream& out) {
  out << Format(Tr("Phone book %1\n"), {Quoted(path)})
      << Format(Tr("  linked to:   the table \"%1\".\"%2\" on a PostgreSQL server\n"),
                {link.schema, link.table});
  try {
    out << Counts(path);
  } catch (const std::exception& error) {
    out << Format(Tr("The program cannot open it: %1\n"), {error.what()});
    return kExitFailure;
  }
  if (const std::string grants = WriteGrantsMissing(path, link); !grants.empty()) {
    out << Format(Tr("  writes:      REFUSED: the link's role may read the table but not write "
                     "it; the server's administrator gives it that with: %1\n"),
                  {grants})
        << Tr("The program can open it, but it will refuse every Add, Edit and Delete.\n");
    return kExitOk;
  }
  out << Tr("The program can open it.\n");
  return kExitOk;
}

int RunCheck(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& path = args.Positional()[0];
  RequireNoInterruptedWrite(path);
  if (const auto link = LinkOfFile(path)) return CheckLink(path, *link, context.out);
  const Findings findings = ReportOnFile(path, context.out);
  // Only once that connection is closed: the program opens the file alone.
  if (const auto why = OnUnwrittenFile(path, WhyTheProgramCannotOpen)) {
    context.out << Format(Tr("The program cannot open it: %1\n"), {*why});
    return kExitFailure;
  }
  if (!findings.numeric.empty()) {
    context.out << Tr("The program opens it, but what is written to it would change, so the "
                      "program refuses to write to it and 'qalvenor-db import' refuses it: copy "
                      "its entries out with 'qalvenor-db export' and import them into a new phone "
                      "book, whose fields are text.\n");
    return kExitFailure;
  }
  if (!findings.sound) {
    context.out << Tr("The program opens it, but the file is damaged: copy out what can be read "
                      "with 'qalvenor-db export' and import it into a new phone book.\n");
    return kExitFailure;
  }
  context.out << Tr("The program can open it.\n");
  return kExitOk;
}

}  // namespace

const Command& CheckCommand() {
  static const Command command{
      "check", "check a phone book: integrity, schema, counts", kHelp, {}, &RunCheck};
  return command;
}

}  // namespace qalvenor::tools
