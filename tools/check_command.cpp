/*
 * Reports on a phone book in two passes: first through a read-only PhoneTable, for its findings
 * and counts, then by opening it through store::Connection and store::Recordset as the program
 * would. RunCheck drives both and keeps the findings after the table is closed, because they
 * choose the closing sentence and the exit status once the second pass has succeeded. A failure to
 * open in either pass ends the report with status 1.
 */
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "store/connection.h"
#include "store/recordset.h"
#include "tools/command.h"
#include "tools/errors.h"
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
// Limits only the list: with 25 problems the heading says 25 and ten lines follow.
constexpr std::size_t kProblemsShown = 10;

// Opens the file as the program does; the store's message when it cannot.
std::optional<std::string> WhyTheProgramCannotOpen(const std::string& path) {
  // Every std::exception becomes the returned text, so nullopt means that the open and the whole
  // read succeeded. The cursor is declared after the connection and is therefore destroyed before
  // it.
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
// whole table.
std::string Counts(store::PhoneTable& table) {
  std::uint64_t entries = 0;
  std::array<std::uint64_t, kFieldCount> nulls{};
  const std::unique_ptr<store::EntryStream> stream = table.ReadAll();
  store::RowId id = 0;
  for (EntryView entry; stream->Next(id, entry);) {
    ++entries;
    // A null field adds 1 to its own counter. The message below takes counters 0, 1 and 2 as
    // "Name", "phon" and "ADDERSS", so IndexOf has to number the fields in that order.
    for (const FieldId field : kFieldIds) nulls[IndexOf(field)] += entry[field] ? 0u : 1u;
  }
  return Format(Tr("  entries:     %1\n"
                   "  null fields: %2 in \"Name\", %3 in \"phon\", %4 in \"ADDERSS\"\n"),
                {std::to_string(entries), std::to_string(nulls[0]), std::to_string(nulls[1]),
                 std::to_string(nulls[2])});
}

// The report's lines on what the check found beside the entries, up to the counts; false where
// the data is damaged, when nothing more is looked at.
bool ReportFindings(const store::TableFindings& findings, std::ostream& out) {
  // For a linked phone book the lines on integrity, schema and journal are left out. The result is
  // true, so RunCheck still counts the entries of the server's table.
  if (findings.on_server) {
    out << Format(Tr("  linked to:   the table \"%1\".\"%2\" on a PostgreSQL server\n"),
                  {findings.server_schema, findings.server_table});
    return true;
  }
  if (!findings.damage.empty()) {
    const std::vector<std::string>& problems = findings.damage;
    out << Format(TrN("  integrity:   DAMAGED (%1 problem)\n",
                      "  integrity:   DAMAGED (%1 problems)\n", problems.size()),
                  {std::to_string(problems.size())});
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
      out << "    " << problems[i] << "\n";
    }
    // False makes RunCheck skip Counts, which would read the whole damaged table; the program's
    // own open is still tried afterwards.
    return false;
  }
  out << Tr("  integrity:   ok\n")
      << Tr("  schema:      table \"PHON\" with the fields \"Name\", \"phon\" and \"ADDERSS\"\n");
  // Reported as a problem, yet the result stays true: the entries can still be read and counted.
  // RunCheck looks at this finding again at the end and returns 1 for it.
  if (!findings.writes_would_change.empty()) {
    out << Format(Tr("               PROBLEM: %1\n"), {findings.writes_would_change});
  }
  if (findings.identities_may_change) {
    out << Tr("               note: no INTEGER PRIMARY KEY, so a VACUUM by another tool may "
              "renumber the entries\n");
  }
  if (!findings.journal.empty()) {
    out << Format(EqualsIgnoringCase(findings.journal, "wal")
                      ? Tr("  journal:     %1 (note: WAL is unsafe on shared folders; the program "
                           "writes with a rollback journal; 'PRAGMA journal_mode = DELETE' in "
                           "sqlite3 turns it back)\n")
                      : Tr("  journal:     %1\n"),
                  {findings.journal});
  }
  // Only a line of the report: this finding by itself leaves the exit status at 0, as a kept copy
  // that refuses writes can still be opened and read.
  if (findings.moved_to_server) {
    out << Tr("  writes:      REFUSED: its entries moved to a database server ('qalvenor-db "
              "link'); this copy only reads, and the link made from it is the phone book now\n");
  }
  return true;
}

int RunCheck(const Arguments& args, CommandContext& context) {
  args.RequirePositional(kPositional);
  const std::string& path = args.Positional()[0];
  // Comes before anything opens the file, and outside the try below, so what it throws goes to the
  // caller without a report having begun.
  RequireNoInterruptedWrite(path);
  std::ostream& out = context.out;
  // These two outlive the try block because the verdicts at the end need them after the table is
  // gone.
  store::TableFindings findings;
  bool sound = true;
  try {
    // A read-only table of its own, closed before the program's open: the program opens the
    // file alone. What is no phone book is refused before the report begins.
    std::unique_ptr<store::PhoneTable> table;
    try {
      table = OpenPhoneTableAsIs(path, PhoneBook::Mode::ReadOnly);
    } catch (const store::Failure&) {
      // The heading is printed here as well, so that the outer handler's line stands under the
      // file's name. An exception that is not a store::Failure passes by without a heading.
      out << Format(Tr("Phone book %1\n"), {Quoted(path)});
      throw;
    }
    out << Format(Tr("Phone book %1\n"), {Quoted(path)});
    findings = table->Check();
    sound = ReportFindings(findings, out);
    if (sound) out << Counts(*table);
  } catch (const store::Failure& failure) {
    // Also reached when Check or Counts fails midway; the lines already written stay above this
    // one.
    out << Format(Tr("The program cannot open it: %1\n"), {failure.what()});
    return kExitFailure;
  }
  // Tried for a damaged file too, since the closing sentence for damage says that the program
  // opens it. The table above has been closed by now, at the end of its try block.
  if (const auto why = OnUnwrittenFile(path, WhyTheProgramCannotOpen)) {
    out << Format(Tr("The program cannot open it: %1\n"), {*why});
    return kExitFailure;
  }
  // Status 0 although writing is refused: the check asks whether the program can open the phone
  // book, and a role that may only read is enough for that.
  if (!findings.grants_to_write.empty()) {
    out << Format(Tr("  writes:      REFUSED: the link's role may read the table but not write "
                     "it; the server's administrator gives it that with: %1\n"),
                  {findings.grants_to_write})
        << Tr("The program can open it, but it will refuse every Add, Edit and Delete.\n");
    return kExitOk;
  }
  // Status 1 although the file opens, because a value such as 0551234871 would lose its leading
  // zero when written to a numeric field.
  if (!findings.writes_would_change.empty()) {
    out << Tr("The program opens it, but what is written to it would change, so the "
              "program refuses to write to it and 'qalvenor-db import' refuses it: copy "
              "its entries out with 'qalvenor-db export' and import them into a new phone "
              "book, whose fields are text.\n");
    return kExitFailure;
  }
  // Reached only when ReportFindings found damage, as nothing else clears `sound`.
  if (!sound) {
    out << Tr("The program opens it, but the file is damaged: copy out what can be read "
              "with 'qalvenor-db export' and import it into a new phone book.\n");
    return kExitFailure;
  }
  out << Tr("The program can open it.\n");
  return kExitOk;
}

}  // namespace

const Command& CheckCommand() {
  // The empty braces mean that the command has no options of its own, so Arguments refuses any but
  // "--help" and "-h". The object is static because callers keep references and pointers to it.
  static const Command command{
      "check", "check a phone book: integrity, schema, counts", kHelp, {}, &RunCheck};
  return command;
}

}  // namespace qalvenor::tools
