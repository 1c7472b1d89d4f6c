// Start-up over real phone book files, the display of the entry at the cursor, and the report of
// a start-up that fails.
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "store/error.h"
#include "tests/support/phonebook_fixture.h"
#include "tests/window/window_harness.h"
#include "window/startup_failure.h"

using namespace qalvenor;
using namespace qalvenor::testing;

namespace {

std::set<std::filesystem::path> Listing(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.insert(item.path());
  return names;
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A directory that goes when the object goes, made the current one meanwhile.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void shows_the_first_entry_with_every_space();
  void a_null_field_of_the_first_entry_shows_empty_data();
  void a_null_field_of_the_first_entry_shows_empty();
  void show_record_reads_all_fields_before_writing_any_box();
  void an_empty_table_opens_with_three_empty_boxes();
  void a_text_longer_than_32767_characters_shows_whole();
  void the_phone_book_is_looked_for_beside_the_program_only();
  void a_failed_start_up_is_reported_and_creates_and_changes_nothing_data();
  void a_failed_start_up_is_reported_and_creates_and_changes_nothing();
};

void StartupTest::shows_the_first_entry_with_every_space() {
  FormHarness harness(
      {{" أحمد  محمد ", " 0911 222 ", "دمشق، شارع بغداد "}, {"سارة", "0922", "حلب"}});
  QCOMPARE(harness.RecordTab(), (Shown{" أحمد  محمد ", " 0911 222 ", "دمشق، شارع بغداد "}));
  QCOMPARE(harness.SearchTab(), Shown{});
  QCOMPARE(harness.CursorEntry(), std::optional<std::int64_t>(1));
}

void StartupTest::a_null_field_of_the_first_entry_shows_empty_data() {
  QTest::addColumn<std::vector<Entry>>("entries");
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
  FormHarness harness({{"أحمد", "0911", "دمشق"}, {"سارة", "0922", std::nullopt}});
  store::Recordset& cursor = harness.form().PhoneCursor();
  // A null address does not leave the previous entry's address beside the new name.
  cursor.MoveNext();
  harness.form().ShowRecord();
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", ""}));
  // With no current entry nothing can be read, and no box changes.
  cursor.MoveNext();
  QVERIFY(cursor.Eof());
  QVERIFY_THROWS_EXCEPTION(store::StoreError, harness.form().ShowRecord());
  QCOMPARE(harness.RecordTab(), (Shown{"سارة", "0922", ""}));
}

void StartupTest::an_empty_table_opens_with_three_empty_boxes() {
  FormHarness harness({});
  QCOMPARE(harness.RecordTab(), Shown{});
  QCOMPARE(harness.SearchTab(), Shown{});
  QVERIFY(harness.form().PhoneCursor().Eof());
}

void StartupTest::a_text_longer_than_32767_characters_shows_whole() {
  std::string address;
  for (int i = 0; i < 8000; ++i) address += "شارع ";  // 40000 characters
  address += "النهاية";
  FormHarness harness({{"أحمد", "0911", address}});
  QCOMPARE(harness.Box("txtADDERSS")->text().size(), Q(address).size());
  QVERIFY(harness.Box("txtADDERSS")->text().size() > 40000);
  QCOMPARE(harness.Box("txtADDERSS")->text(), Q(address));
}

void StartupTest::the_phone_book_is_looked_for_beside_the_program_only() {
  QCOMPARE(window::Form1::DefaultProgramDirectory()(), QCoreApplication::applicationDirPath());
  // A phone book in the working directory is not the program's.
  const std::filesystem::path programDir = QCoreApplication::applicationDirPath().toStdU16String();
  QVERIFY2(!std::filesystem::exists(programDir / "db1.mdb"),
           "this test needs no db1.mdb beside the test program");
  TempDir elsewhere;
  CreatePhoneBook(elsewhere / "db1.mdb", {{"أحمد", "0911", "دمشق"}});
  const auto before = Listing(programDir);
  WorkingDirectory cwd(elsewhere.path());
  window::Form1 form;
  try {
    form.Load();
    QFAIL("start-up opened the phone book of the working directory");
  } catch (const store::StoreError& error) {
    QCOMPARE(error.kind(), store::ErrorKind::FileMissing);
    const std::string expected = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                          QStringLiteral("/db1.mdb"))
                                     .toStdString();
    QVERIFY2(std::string(error.what()).find(expected) != std::string::npos, error.what());
  }
  QCOMPARE(Listing(programDir), before);
}

void StartupTest::a_failed_start_up_is_reported_and_creates_and_changes_nothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("accessFormat");
  QTest::newRow("missing file") << "missing" << false;
  QTest::newRow("zero bytes") << "empty" << false;
  QTest::newRow("garbage") << "garbage" << false;
  QTest::newRow("text file") << "text" << false;
  QTest::newRow("no table PHON") << "no-table" << false;
  QTest::newRow("PHON without phon") << "no-field" << false;
  QTest::newRow("Access 2000 file") << "access" << true;
}

void StartupTest::a_failed_start_up_is_reported_and_creates_and_changes_nothing() {
  QFETCH(QString, kind);
  QFETCH(bool, accessFormat);
  TempDir dir;
  const auto file = dir / "db1.mdb";
  if (kind == "empty") WriteBytes(file, "");
  if (kind == "garbage") WriteBytes(file, std::string("\x13\x37\x00\xff garbage \x01", 14));
  if (kind == "text") WriteBytes(file, "Name,phon,ADDERSS\nأحمد,0911,دمشق\n");
  if (kind == "no-table") CreatePhoneBook(file, {}, "CREATE TABLE \"OTHER\" (\"Name\" TEXT)");
  if (kind == "no-field") {
    CreatePhoneBook(file, {},
                    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, "
                    "\"ADDERSS\" TEXT)");
  }
  if (kind == "access") {
    const std::filesystem::path fixture =
        std::filesystem::path(QALVENOR_ACCESS_FIXTURES) / "test2V2000.mdb";
    QALVENOR_QTEST_NEED(fixture, "the Access-format fixtures are");
    std::filesystem::copy_file(fixture, file);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  const auto listing = Listing(dir.path());
  const std::string bytes = kind == "missing" ? std::string() : FileBytes(file);

  auto form = FormOver(dir.path());
  std::ostringstream log;
  int status = 0;
  QString error;
  {
    MessageBoxAnswerer answerer;
    try {
      form->Load();
      QFAIL("start-up succeeded");
    } catch (const std::exception& failure) {
      error = QString::fromUtf8(failure.what());
      status = window::ReportStartupFailure(failure, log);
    }
    QVERIFY(answerer.answered());
    QCOMPARE(answerer.text(), QStringLiteral("تعذر فتح دفتر الهاتف، ولذلك لن يعمل البرنامج."));
    QVERIFY2(answerer.informativeText().contains(error), qPrintable(answerer.informativeText()));
    QCOMPARE(answerer.informativeText().contains(QStringLiteral("qalvenor-db import")),
             accessFormat);
  }
  QVERIFY(status != 0);
  QVERIFY2(error.contains(QString::fromStdU16String(file.u16string())), qPrintable(error));
  const QString line = QString::fromStdString(log.str());
  QVERIFY(line.startsWith(QStringLiteral("Qalvenor: تعذر فتح دفتر الهاتف")));
  QVERIFY(line.contains(error));
  QVERIFY(line.endsWith(QLatin1Char('\n')));
  QCOMPARE(line.count(QLatin1Char('\n')), 1);
  QVERIFY(!form->isVisible());
  QCOMPARE(Listing(dir.path()), listing);
  if (kind != "missing") QCOMPARE(FileBytes(file), bytes);
}

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
