// Start-up over real phone book files, the display of the entry at the cursor, and the report of
// a start-up that fails.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "resources/messages.h"
#include "store/error.h"
#include "tests/support/phonebook_fixture.h"
#include "tests/window/window_harness.h"
#include "tests/window/window_suite.h"
#include "window/busy_cursor.h"
#include "window/message_details.h"
#include "window/qt_text.h"
#include "window/startup_failure.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

namespace r = qalvenor::resources;

// Takes in just the direct children of `dir`, not what lies deeper. A set compares equal whatever
// order the directory is walked in, so a listing taken before a step and one taken after it differ
// only if a name came or went.
std::set<std::filesystem::path> Listing(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.insert(item.path());
  return names;
}

// Replaces what the file held. Binary mode keeps each byte as given, and the temporary stream
// closes at the end of the statement, so the file is complete before the next line uses it.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A directory that goes when the object goes, made the current one meanwhile.
class WorkingDirectory {
 public:
  // The directory belongs to the caller and has to exist already. Declare this object after the
  // TempDir it enters: locals are destroyed in reverse order, so the old working directory is back
  // before the TempDir goes. `previous_` is read in the initializer list, before the body changes
  // directory.
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// For as long as it lives, the process reads files as an ordinary user would, root included.
class ActingAsNobody {
 public:
  // Root passes over permission bits, so a file with no permissions would still open in a test run
  // as root. Only the effective user is changed, which leaves the process able to return to root
  // in the destructor. For an ordinary user nothing happens at either end.
  ActingAsNobody() : was_root_(geteuid() == 0) {
    if (was_root_ && seteuid(65534) != 0) throw std::runtime_error("seteuid(65534) failed");
  }
  ~ActingAsNobody() {
    if (was_root_) (void)seteuid(0);
  }
  // Not copyable: the first copy to be destroyed would give root back while the other still counts
  // on being without it.
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  bool was_root_;
};

// Goes through UTF-16 at both ends, so that Arabic folder names do not depend on the locale's
// narrow encoding.
QString Native(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace

// Lets the enum be stored in a QVariant, which is how a test table's addColumn and QFETCH carry
// it. The macro has to stand outside every namespace and before the first use of the type in a
// table.
Q_DECLARE_METATYPE(qalvenor::store::ErrorKind)
Q_DECLARE_METATYPE(qalvenor::window::NextCommand)

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void shows_the_first_entry_with_every_space();
  // Qt Test runs a slot whose name ends in `_data` to fill the table, then the slot without that
  // ending once for each row. The two names must stay in step, and the `_data` slot is not run as
  // a test itself.
  void a_null_field_of_the_first_entry_shows_empty_data();
  void a_null_field_of_the_first_entry_shows_empty();
  void show_record_reads_all_fields_before_writing_any_box();
  void an_empty_table_opens_with_three_empty_boxes();
  void a_text_longer_than_32767_characters_shows_whole();
  void the_phone_book_is_looked_for_beside_the_program_only();
  void a_failed_start_up_is_reported_and_creates_and_changes_nothing_data();
  void a_failed_start_up_is_reported_and_creates_and_changes_nothing();
  void each_kind_of_failure_has_its_own_arabic_reason_and_next_step_data();
  void each_kind_of_failure_has_its_own_arabic_reason_and_next_step();
  void a_server_or_computer_that_holds_the_phone_book_is_named();
  void next_step_commands_run_in_a_shell_whatever_the_folder_is_named();
  void the_companion_is_looked_for_beside_the_program_then_in_a_build_tree();
};

void StartupTest::shows_the_first_entry_with_every_space() {
  // The first name has a leading, a trailing and a double inner space, so trimming or collapsing
  // anywhere between the file and the box would show. The second entry makes sure that it is the
  // first one shown and not merely the only one.
  FormHarness harness(
      {{" أحمد  محمد ", " 0911 222 ", "دمشق، شارع بغداد "}, {"سارة", "0922", "حلب"}});
  QCOMPARE(harness.RecordTab(), (Shown{" أحمد  محمد ", " 0911 222 ", "دمشق، شارع بغداد "}));
  QCOMPARE(harness.SearchTab(), Shown{});
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(1));
}

void StartupTest::a_null_field_of_the_first_entry_shows_empty_data() {
  QTest::addColumn<std::vector<Entry>>("entries");
  // The texts expected in the record tab, in the order name, phone, address; the test reads them
  // by position.
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("null name") << std::vector<Entry>{{std::nullopt, "0911", "دمشق"}}
                             << QStringList{"", "0911", "دمشق"};
  QTest::newRow("null phone") << std::vector<Entry>{{"أحمد", std::nullopt, "دمشق"}}
                              << QStringList{"أحمد", "", "دمشق"};
  QTest::newRow("null address") << std::vector<Entry>{{"أحمد", "0911", std::nullopt}}
                                << QStringList{"أحمد", "0911", ""};
  QTest::newRow("all null") << std::vector<Entry>{{std::nullopt, std::nullopt, std::nullopt}}
                            << QStringList{"", "", ""};
}

void StartupTest::a_null_field_of_the_first_entry_shows_empty() {
  QFETCH(std::vector<Entry>, entries);
  QFETCH(QStringList, shown);
  FormHarness harness(entries);
  QCOMPARE(harness.RecordTab(), (Shown{shown[0], shown[1], shown[2]}));
}

void StartupTest::show_record_reads_all_fields_before_writing_any_box() {
  // The null stands in the second entry, not the first, so that the box for the address already
  // holds a text that could be left behind.
  FormHarness harness({{"أحمد", "0911", "دمشق"}, {"سارة", "0922", std::nullopt}});
  store::Recordset& cursor = harness.Cursor();
  // A null address does not leave the previous entry's address beside the new name.
  cursor.MoveNext();
  // Moving the cursor directly does not go through a button of the window, so the test asks for
  // the display itself.
  harness.form().ShowRecord();
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", ""}));
  // With no current entry nothing can be read, and no box changes.
  cursor.MoveNext();
  // Two entries and two moves: the first reached the second entry, this one went past it.
  QVERIFY(cursor.Eof());
  // The exception has to come before the first box is written. Were each field written as soon as
  // it is read, a failure on a later field would leave two entries mixed on the screen.
  QVERIFY_THROWS_EXCEPTION(store::StoreError, harness.form().ShowRecord());
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", ""}));
}

void StartupTest::an_empty_table_opens_with_three_empty_boxes() {
  FormHarness harness({});
  // A table with no rows is a normal start, not a failure: the harness comes up without an
  // exception, and the cursor simply has no entry to show.
  QCOMPARE(harness.RecordTab(), Shown{});
  QCOMPARE(harness.SearchTab(), Shown{});
  QVERIFY(harness.Cursor().Eof());
}

// 32767 is the length at which a QLineEdit cuts its text unless it is given another maximum, so
// the box passes this test only with a larger one.
void StartupTest::a_text_longer_than_32767_characters_shows_whole() {
  std::string address;
  for (int i = 0; i < 8000; ++i) address += "شارع ";  // 40000 characters
  address += "النهاية";
  FormHarness harness({{"أحمد", "0911", address}});
  // The lengths are compared before the texts, so that a cut text fails with two numbers instead
  // of two very long strings. They count UTF-16 units: 8000 times 5 is 40000, and the last word
  // adds 7, giving 40007. In the UTF-8 of `address` the same text takes many more bytes.
  QCOMPARE(harness.Box("txtADDERSS")->text().size(), Q(address).size());
  QVERIFY(harness.Box("txtADDERSS")->text().size() > 40000);
  QCOMPARE(harness.Box("txtADDERSS")->text(), Q(address));
}

void StartupTest::the_phone_book_is_looked_for_beside_the_program_only() {
  // The first call gives the function that the form asks for its directory, the second one runs
  // it.
  QCOMPARE(window::Form1::DefaultProgramDirectory()(), QCoreApplication::applicationDirPath());
  // A phone book in the working directory is not the program's.
  const std::filesystem::path programDir = QCoreApplication::applicationDirPath().toStdU16String();
  // With a phone book really there, Load would open it and the failure expected below would never
  // come.
  QVERIFY2(!std::filesystem::exists(programDir / "db1.mdb"),
           "this test needs no db1.mdb beside the test program");
  TempDir elsewhere;
  CreatePhoneBook(elsewhere / "db1.mdb", {{"أحمد", "0911", "دمشق"}});
  // Taken before Load, because opening a missing database in SQLite's default mode creates an
  // empty file. The comparison at the end would show one left beside the program.
  const auto before = Listing(programDir);
  WorkingDirectory cwd(elsewhere.path());
  window::Form1 form;
  try {
    form.Load();
    QFAIL("start-up opened the phone book of the working directory");
  } catch (const store::StoreError& error) {
    QCOMPARE(error.kind(), store::ErrorKind::FileMissing);
    // The message has to give the full path beside the program. A bare file name would not tell
    // which of the two directories was searched.
    const std::string expected = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                          QStringLiteral("/db1.mdb"))
                                     .toStdString();
    QVERIFY2(std::string(error.what()).find(expected) != std::string::npos, error.what());
  }
  QCOMPARE(Listing(programDir), before);
}

void StartupTest::a_failed_start_up_is_reported_and_creates_and_changes_nothing_data() {
  using K = store::ErrorKind;
  // Chooses how the test below prepares db1.mdb; each word here needs its own branch there, except
  // "missing", which prepares nothing.
  QTest::addColumn<QString>("kind");
  QTest::addColumn<K>("expected");
  QTest::newRow("missing file") << "missing" << K::FileMissing;
  QTest::newRow("a folder in its place") << "folder" << K::NotAFile;
  // SQLite itself takes a zero-byte file for an empty database, yet the kind expected is
  // NotADatabase and not MissingTable.
  QTest::newRow("zero bytes") << "empty" << K::NotADatabase;
  QTest::newRow("garbage") << "garbage" << K::NotADatabase;
  QTest::newRow("text file") << "text" << K::NotADatabase;
  QTest::newRow("no table PHON") << "no-table" << K::MissingTable;
  QTest::newRow("PHON without phon") << "no-field" << K::MissingField;
  QTest::newRow("no permission to read") << "unreadable" << K::NoPermission;
  QTest::newRow("damaged: cut short") << "damaged" << K::Corrupt;
  QTest::newRow("locked by another program") << "locked" << K::Busy;
  QTest::newRow("Access 2000 file") << "access" << K::AccessFormat;
}

// Prepares one kind of bad file, records the folder, runs Load, passes the failure to the report
// as the program would, and then checks four things: the kind, the message box, the line in the
// log, and that the folder is as it was.
void StartupTest::a_failed_start_up_is_reported_and_creates_and_changes_nothing() {
  QFETCH(QString, kind);
  QFETCH(store::ErrorKind, expected);
  TempDir dir;
  const auto file = dir / "db1.mdb";
  if (kind == "folder") std::filesystem::create_directory(file);
  if (kind == "empty") WriteBytes(file, "");
  // The length is given because the text has a zero byte in it, at which a string built from the
  // literal alone would end.
  if (kind == "garbage") WriteBytes(file, std::string("\x13\x37\x00\xff garbage \x01", 14));
  if (kind == "text") WriteBytes(file, "Name,phon,ADDERSS\nأحمد,0911,دمشق\n");
  if (kind == "no-table") CreatePhoneBook(file, {}, "CREATE TABLE \"OTHER\" (\"Name\" TEXT)");
  if (kind == "no-field") {
    CreatePhoneBook(file, {},
                    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, "
                    "\"ADDERSS\" TEXT)");
  }
  if (kind == "unreadable" || kind == "locked") CreatePhoneBook(file, {{"أحمد", "0911", "دمشق"}});
  // The 16 bytes are SQLite's file signature with its closing zero byte. With the 9 after it the
  // file has 25 bytes, while the header alone takes 100: it is recognised as a database and then
  // found broken, so Corrupt and not NotADatabase.
  if (kind == "damaged") WriteBytes(file, std::string("SQLite format 3\0", 16) + "cut short");
  if (kind == "access") {
    const std::filesystem::path fixture =
        std::filesystem::path(QALVENOR_ACCESS_FIXTURES) / "test2V2000.mdb";
    QALVENOR_QTEST_NEED(fixture, "the Access-format fixtures are");
    std::filesystem::copy_file(fixture, file);
    // copy_file carries the permissions over, so a read-only fixture would give a read-only copy.
    // With write permission added, bytes that stay the same are not owed to the file being closed
    // to writing.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  if (kind == "unreadable") {
    // Temporary folders are often closed to other users. Opening this one for reading and entering
    // leaves the file's own permissions as what refuses the read, which is the case meant.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms::none);
  }
  std::unique_ptr<HeldLock> lock;
  if (kind == "locked") lock = std::make_unique<HeldLock>(file);
  // Both records are taken after the last change made by the set-up and before the form exists, so
  // that any difference later comes from the start-up.
  const auto listing = Listing(dir.path());
  // Empty where there is no file to read or reading it is not allowed; the comparison at the end
  // is then left out.
  const std::string bytes = kind == "missing" || kind == "folder" || kind == "unreadable"
                                ? std::string()
                                : FileBytes(file);

  auto form = FormOver(dir.path());
  const window::ProgramFiles files = window::ProgramFilesIn(Native(dir.path()));
  std::ostringstream log;
  int status = 0;
  QString error;
  {
    // Has to exist before the report opens its message box, since it is what answers that box.
    // What it saw is read after the catch block, so it is declared outside the try.
    MessageBoxAnswerer answerer;
    try {
      // Declared inside the try, so it is destroyed as the exception leaves, before the catch body
      // starts. Only Load runs without root's rights; the report and the checks have them again.
      std::unique_ptr<ActingAsNobody> nobody;
      if (kind == "unreadable") nobody = std::make_unique<ActingAsNobody>();
      form->Load();
      QFAIL("start-up succeeded");
    } catch (const store::StoreError& failure) {
      QCOMPARE(failure.kind(), expected);
      error = QString::fromUtf8(failure.what());
      // Checked before the report: a busy cursor left on would stay over the message box.
      QVERIFY(!window::BusyCursor::Shown());
      status = window::ReportStartupFailure(failure, files, log);
    }
    QVERIFY(answerer.answered());
    QCOMPARE(answerer.text(), Message(r::kStartupFailed));
    // The reason names the file; the store's technical words are the details, not the text.
    const window::Report report =
        window::DescribeStartupFailure(store::StoreError(expected, error.toStdString()), files);
    QCOMPARE(answerer.informativeText(), report.reason + QStringLiteral("\n\n") + report.advice);
    QVERIFY2(report.reason.contains(files.phoneBook), qPrintable(report.reason));
    QVERIFY2(!answerer.informativeText().contains(error), qPrintable(answerer.informativeText()));
    // The details: the message again in Arabic, the store's words under it, read with the keys.
    QCOMPARE(answerer.detailedText(), window::DetailsText(report));
    QVERIFY2(answerer.detailedText().startsWith(QStringLiteral("ما حدث: ") + report.headline),
             qPrintable(answerer.detailedText()));
    QVERIFY2(answerer.detailedText().endsWith(QLatin1Char('\n') + error),
             qPrintable(answerer.detailedText()));
    QVERIFY(answerer.detailsReachedByTab());
  }
  // Lets go of the file before its bytes are read and compared.
  lock.reset();
  // `status` starts at 0, so this also fails if the report never set it.
  QVERIFY(status != 0);
  QVERIFY2(error.contains(QString::fromStdU16String(file.u16string())), qPrintable(error));
  const QString line = QString::fromStdString(log.str());
  QVERIFY(line.startsWith(QStringLiteral("Qalvenor: تعذر فتح دفتر الهاتف")));
  QVERIFY(line.contains(files.phoneBook));
  QVERIFY(line.contains(error));
  QVERIFY(line.endsWith(QLatin1Char('\n')));
  // With the check before it, this says that the log gets exactly one line, ended, however many
  // lines the message box shows.
  QCOMPARE(line.count(QLatin1Char('\n')), 1);
  QVERIFY(!form->isVisible());
  QCOMPARE(Listing(dir.path()), listing);
  if (!bytes.empty()) QCOMPARE(FileBytes(file), bytes);
}

void StartupTest::each_kind_of_failure_has_its_own_arabic_reason_and_next_step_data() {
  using K = store::ErrorKind;
  using C = window::NextCommand;
  QTest::addColumn<K>("kind");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("nextStep");
  QTest::addColumn<C>("command");
  // Takes the resource texts as they are and turns them into messages here; the reasons still hold
  // their placeholder, which the test fills with the phone book's path.
  const auto row = [](const char* name, K kind, std::u16string_view reason,
                      std::u16string_view nextStep, C command) {
    QTest::newRow(name) << kind << Message(reason) << Message(nextStep) << command;
  };
  row("no file", K::FileMissing, r::kStartupMissing, r::kStartupMissingNext, C::Create);
  row("a folder", K::NotAFile, r::kStartupNotAFile, r::kStartupNotAFileNext, C::None);
  row("another kind of file", K::NotADatabase, r::kStartupOtherKind, r::kStartupOtherKindNext,
      C::None);
  row("Access", K::AccessFormat, r::kStartupAccess, r::kStartupAccessNext, C::ImportAccess);
  row("no table", K::MissingTable, r::kStartupNoTable, r::kStartupNoTableNext, C::None);
  row("a missing field", K::MissingField, r::kStartupNoField, r::kStartupNoFieldNext, C::None);
  row("no permission", K::NoPermission, r::kStartupNoPermission, r::kStartupNoPermissionNext,
      C::None);
  row("refused by the system", K::ReadOnly, r::kStartupRefused, r::kStartupRefusedNext, C::None);
  row("damaged", K::Corrupt, r::kStartupDamaged, r::kStartupDamagedNext, C::Check);
  row("busy", K::Busy, r::kStartupBusy, r::kStartupBusyNext, C::None);
  row("connection to the server lost", K::ConnectionLost, r::kStartupConnectionLost,
      r::kStartupConnectionLostNext, C::None);
  // Io stands for the kinds with no wording of their own. The test uses this row for one more
  // check, with an exception that is not a StoreError.
  row("any other", K::Io, r::kStartupOther, r::kStartupOtherNext, C::Check);
}

void StartupTest::each_kind_of_failure_has_its_own_arabic_reason_and_next_step() {
  QFETCH(store::ErrorKind, kind);
  QFETCH(QString, reason);
  QFETCH(QString, nextStep);
  QFETCH(window::NextCommand, command);
  // Nothing is opened here, so these paths need not exist. The Arabic folder name shows that a
  // path passes through the report unharmed.
  const window::ProgramFiles files{QStringLiteral("/opt/دفتر/db1.mdb"),
                                   QStringLiteral("/opt/دفتر/qalvenor-db")};
  const store::StoreError error(kind, "Open failed on '/opt/دفتر/db1.mdb': the store's words");
  const window::Report report = window::DescribeStartupFailure(error, files);
  QCOMPARE(report.headline, Message(r::kStartupFailed));
  QCOMPARE(report.reason, reason.arg(files.phoneBook));
  const QString commandLine = window::CommandLine(command, files);
  // The command goes on a line of its own under the advice. Where there is none, no empty line may
  // be left at the end.
  QCOMPARE(report.advice,
           commandLine.isEmpty() ? nextStep : nextStep + QLatin1Char('\n') + commandLine);
  QCOMPARE(report.detail, QString::fromUtf8(error.what()));
  // Arabic words, not the store's English ones.
  QVERIFY(!report.reason.contains(QStringLiteral("failed")));
  // U+0627 is the letter alef. The folder name in the path is Arabic too but has no alef, so the
  // letter can come only from the wording.
  QVERIFY(report.reason.contains(QChar(0x0627)));

  // Each kind that start-up tells apart has a wording of its own; anything else shares the last.
  std::set<QString> reasons;
  // insert gives false for a text already in the set, so two kinds that share a wording fail here.
  for (const window::StartupWording& wording : window::StartupWordings()) {
    QVERIFY(reasons.insert(Message(wording.reason)).second);
  }
  // The general wording is the fallback and stays out of the table; listed there, it would pass
  // for the wording of one particular kind.
  QVERIFY(reasons.count(Message(r::kStartupOther)) == 0);
  if (kind == store::ErrorKind::Io) {
    QCOMPARE(window::DescribeStartupFailure(std::runtime_error("out of memory"), files).reason,
             reason.arg(files.phoneBook));
  }
}

// A linked phone book's server that cannot be reached, and the computer that holds a phone book on
// a shared folder, are named in the Arabic reason beside the phone book's path.
void StartupTest::a_server_or_computer_that_holds_the_phone_book_is_named() {
  const window::ProgramFiles files{QStringLiteral("/opt/دفتر/db1.mdb"),
                                   QStringLiteral("/opt/دفتر/qalvenor-db")};
  const store::ServerError error(store::ErrorKind::ServerUnreachable,
                                 "Open failed on '/opt/دفتر/db1.mdb': the server's words",
                                 "office@db.example:5432");
  const window::Report report = window::DescribeStartupFailure(error, files);
  // Both values go into one arg call, which fills the placeholders in a single pass. With two
  // calls, a path that itself contains something like %2 would be filled in as well.
  QCOMPARE(report.reason, Message(r::kStartupServerUnreachable)
                              .arg(files.phoneBook, QStringLiteral("office@db.example:5432")));
  QCOMPARE(report.advice, Message(r::kStartupServerUnreachableNext));
  // A phone book on a shared folder held by another computer names that computer.
  const store::StoreError held(store::ErrorKind::Busy, "the store's words", "office-2");
  const window::Report heldReport = window::DescribeStartupFailure(held, files);
  QCOMPARE(heldReport.reason,
           Message(r::kStartupBusyOnComputer).arg(files.phoneBook, QStringLiteral("office-2")));
  QCOMPARE(heldReport.advice, Message(r::kHoldFreeWithinHalfMinute) + QLatin1Char(' ') +
                                  Message(r::kStartupBusyOnComputerNext));
  // Without the server's name the reason says where to find it.
  const store::StoreError unnamed(store::ErrorKind::ServerUnreachable, "the server's words");
  QVERIFY(window::DescribeStartupFailure(unnamed, files)
              .reason.contains(Message(r::kServerNamedInDetails)));
}

void StartupTest::next_step_commands_run_in_a_shell_whatever_the_folder_is_named() {
  TempDir root;
  const auto dir = root / "it's a \"$HOME\" `folder` \\ with spaces";
  std::filesystem::create_directory(dir);
  // A companion that tells which arguments it was given, one a line.
  const auto companion = dir / "qalvenor-db";
  // One line for each argument makes wrong quoting visible: a path split at its spaces would come
  // out as several lines, and an expanded $HOME as another path.
  WriteBytes(companion, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  std::filesystem::permissions(companion, std::filesystem::perms::owner_all);
  WriteBytes(dir / "db1.mdb", "the old Access file");
  const window::ProgramFiles files = window::ProgramFilesIn(Native(dir));
  QCOMPARE(files.companion, Native(companion));
  QCOMPARE(files.phoneBook, Native(dir / "db1.mdb"));
  // The name under which the import command is expected to set the old file aside before reading
  // from it.
  const QString old = Native(dir / "db1-access.mdb");

  struct Case {
    window::NextCommand command;
    QStringList arguments;
  };
  const Case cases[] = {
      {window::NextCommand::Create, {"create", files.phoneBook}},
      {window::NextCommand::Check, {"check", files.phoneBook}},
      {window::NextCommand::ImportAccess, {"import", old, files.phoneBook}},
  };
  for (const Case& c : cases) {
    QProcess shell;
    // The whole command line is one argument to -c, so the shell alone does the splitting and
    // unquoting, as it would for a line typed by the user.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), window::CommandLine(c.command, files)});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()),
             c.arguments.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  }
  // The import moved the Access file aside, where it is imported from.
  QCOMPARE(FileBytes(dir / "db1-access.mdb"), std::string("the old Access file"));
  // Moved, not copied: the name has to be free for the new phone book that the import makes. The
  // companion used here only prints, so nothing takes its place.
  QVERIFY(!std::filesystem::exists(dir / "db1.mdb"));
  // Run again, the move overwrites nothing.
  WriteBytes(dir / "db1.mdb", "another file");
  // Now both names exist, which is what a user has who repeats the command. Only the first file's
  // contents matter, so the exit code is not checked.
  QProcess again;
  again.start(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), window::CommandLine(window::NextCommand::ImportAccess, files)});
  QVERIFY(again.waitForFinished(10000));
  QCOMPARE(FileBytes(dir / "db1-access.mdb"), std::string("the old Access file"));
}

void StartupTest::the_companion_is_looked_for_beside_the_program_then_in_a_build_tree() {
  TempDir dir;
  // With no companion anywhere the path beside the program is still given, so a command can be
  // shown even then.
  QCOMPARE(window::ProgramFilesIn(Native(dir.path())).companion, Native(dir / "qalvenor-db"));
  std::filesystem::create_directory(dir / "tools");
  // An empty file without execute permission is enough: the search goes by the file being there,
  // not by whether it can run.
  WriteBytes(dir / "tools" / "qalvenor-db", "");
  QCOMPARE(window::ProgramFilesIn(Native(dir.path())).companion,
           Native(dir / "tools" / "qalvenor-db"));
  WriteBytes(dir / "qalvenor-db", "");
  // Both places have one now, and the one beside the program wins.
  QCOMPARE(window::ProgramFilesIn(Native(dir.path())).companion, Native(dir / "qalvenor-db"));
}

// The moc output is included after this because the class with Q_OBJECT is defined in this source
// file and not in a header.
QALVENOR_WINDOW_SUITE(StartupTest, "startup");
#include "test_startup.moc"
