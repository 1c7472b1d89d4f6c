// Connection.Open and Recordset.Open: the provider, never creating a file, and refusing every file
// that is not a phone book without changing a byte of it.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <random>

#include "tests/store/book.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

// Binary mode writes the bytes as given, so cuts at exact offsets and later byte comparisons hold.
void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The standard fixes the sequence of mt19937 for a given seed, so each run tests the same bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Start-up's failure: Open's own, or that of the table's read behind the first entry.
std::string OpenError(const fs::path& file, ErrorKind kind) {
  // The book lives inside the lambda, so it is destroyed, and its connection with it, before
  // ErrorOf returns. Callers can then compare the file and its folder as the failed start left
  // them.
  return ErrorOf(kind, [&] {
    Book book(file);
    book.cursor.FinishReading();
  });
}

TEST(ConnectionProvider, IsComparedWithoutRegardToCase) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", NumberedEntries(2));
  for (const char* provider :
       {"microsoft.jet.oledb.4.0;", "Microsoft.Jet.OLEDB.4.0;", "MICROSOFT.JET.OLEDB.4.0;"}) {
    store::Connection connection;
    connection.SetProvider(provider);
    EXPECT_NO_THROW(connection.Open(Utf8(dir / "db1.mdb"))) << provider;
    EXPECT_TRUE(connection.IsOpen());
  }
}

TEST(ConnectionProvider, AnyOtherProviderIsRefusedAndNamed) {
  TempDir dir;
  CreatePhoneBook(dir / "db1.mdb", NumberedEntries(2));
  // The third and last entries differ from the accepted name only by a missing semicolon and by a
  // trailing "x", so a prefix match in either direction would fail here.
  for (const char* provider : {"", "Microsoft.ACE.OLEDB.12.0;", "microsoft.jet.oledb.4.0",
                               "SQLOLEDB;", "microsoft.jet.oledb.4.0;x"}) {
    store::Connection connection;
    connection.SetProvider(provider);
    const std::string message =
        ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(dir / "db1.mdb")); });
    EXPECT_NE(message.find("Open failed on '" + Utf8(dir / "db1.mdb") + "'"), std::string::npos)
        << message;
    EXPECT_NE(message.find("provider '" + std::string(provider) + "'"), std::string::npos)
        << message;
    EXPECT_FALSE(connection.IsOpen());
  }
}

TEST(ConnectionOpen, RefusesAccountsOptionsAndASecondOpen) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, NumberedEntries(1));
  store::Connection connection;
  connection.SetProvider(kProvider);
  // The refused calls must leave the connection closed and usable, since the same object is opened
  // successfully further down.
  EXPECT_NE(ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(file), "admin", ""); })
                .find("user id and password must be empty"),
            std::string::npos);
  ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(file), "", "secret"); });
  EXPECT_NE(ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(file), "", "", 0); })
                .find("options 0"),
            std::string::npos);
  // Options of -1 are accepted and, given with empty user id and password, open the file; 0 was
  // refused just above.
  connection.Open(Utf8(file), "", "", -1);
  // The second Open fails without closing the first, which the next line checks.
  ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(file)); });
  EXPECT_TRUE(connection.IsOpen());
}

// Opening on a closed connection must leave the cursor closed as well, so each later call on it
// fails with NotOpen and not with an error about entries.
TEST(ConnectionOpen, ACursorNeedsAnOpenConnection) {
  store::Connection connection;
  store::Recordset cursor;
  ErrorOf(ErrorKind::NotOpen, [&] { cursor.Open("PHON", connection); });
  EXPECT_FALSE(cursor.IsOpen());
  ErrorOf(ErrorKind::NotOpen, [&] { cursor.MoveFirst(); });
  ErrorOf(ErrorKind::NotOpen, [&] { (void)cursor.Eof(); });
  ErrorOf(ErrorKind::NotOpen, [&] { cursor.Requery(); });
}

TEST(ConnectionOpen, NeverCreatesAMissingFile) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  const std::string message = OpenError(file, ErrorKind::FileMissing);
  EXPECT_NE(message.find(Utf8(file)), std::string::npos) << message;
  EXPECT_NE(message.find("no such file"), std::string::npos) << message;
  // An empty folder shows that neither the database nor a journal beside it was created.
  EXPECT_TRUE(DirectoryListing(dir.path()).empty());
}

TEST(ConnectionOpen, AMissingFolderIsAMissingFile) {
  TempDir dir;
  // The missing parent gives the same kind as a missing file, and the folder must not be created
  // on the way.
  OpenError(dir / "no such folder" / "db1.mdb", ErrorKind::FileMissing);
  EXPECT_TRUE(DirectoryListing(dir.path()).empty());
}

TEST(ConnectionOpen, OpensAPathWithArabicLetters) {
  TempDir dir;
  const fs::path folder = dir.path() / fs::path(u8"دليل الهاتف");
  fs::create_directory(folder);
  CreatePhoneBook(folder / "db1.mdb", NumberedEntries(2));
  Book book(folder / "db1.mdb");
  EXPECT_EQ(Walk(book.cursor), NumberedEntries(2));
  // The missing file has an Arabic name too, so the path must survive into the UTF-8 message as
  // well as into the file system call.
  const std::string missing =
      ErrorOf(ErrorKind::FileMissing, [&] { Book none(folder / fs::path(u8"ملف.mdb")); });
  EXPECT_NE(missing.find(Utf8(folder / fs::path(u8"ملف.mdb"))), std::string::npos) << missing;
}

// A path that begins with "file:" is a file of that name, never an address with options that
// could choose another file or another way of opening it.
TEST(ConnectionOpen, APathIsNeverTakenForAnAddress) {
  TempDir dir;
  CreatePhoneBook(dir / "file:book.mdb", {{"the named file", "1", "a"}});
  // The decoy: read as a URI, "file:book.mdb" would lead to book.mdb, and the walk would return
  // "another file".
  CreatePhoneBook(dir / "book.mdb", {{"another file", "2", "b"}});
  const fs::path before = fs::current_path();
  // The path has to be relative, because an absolute one would not begin with "file:". The current
  // folder belongs to the whole process, so it is put back on both the normal and the throwing
  // path, before the temporary folder is removed.
  fs::current_path(dir.path());
  std::vector<Entry> entries;
  try {
    Book book("file:book.mdb");
    entries = Walk(book.cursor);
  } catch (...) {
    fs::current_path(before);
    throw;
  }
  fs::current_path(before);
  EXPECT_EQ(entries, (std::vector<Entry>{{"the named file", "1", "a"}}));
}

// Each file that is not a phone book, as it is made, what the refusal says, and its kind.
struct RefusedFile {
  const char* what;
  // Creates the case at the given path, which does not exist yet; its parent folder does.
  std::function<void(const fs::path&)> make;
  ErrorKind kind;
  // A part of the expected message, not the whole of it.
  const char* says;
};

// Leaves the first `keep` bytes of a book of 2000 entries, or half of the book when `keep` is 0.
// The whole book is built under another name and removed, so only the cut file is in the folder
// when the test lists it.
void MakeShortPhoneBook(const fs::path& file, std::size_t keep) {
  const fs::path whole = file.parent_path() / "whole.tmp";
  CreatePhoneBook(whole, NumberedEntries(2000));
  std::string bytes = FileBytes(whole);
  fs::remove(whole);
  // A `keep` beyond the end would pad the file with zeros instead of cutting it, so the book must
  // stay larger than the longest cut, 3 * 4096 = 12288 bytes.
  bytes.resize(keep == 0 ? bytes.size() / 2 : keep);
  WriteFile(file, bytes);
}

// The cuts are chosen around pages of 4096 bytes. One of 300 bytes ends inside the first page and
// is reported as cut short; 4096 + 1000 = 5096 keeps the first page whole and ends in the second,
// and 12288 keeps exactly three pages, and both are reported as damaged. The header case passes
// its length of 16 so that the closing zero byte is part of the file.
std::vector<RefusedFile> RefusedFiles() {
  return {
      {"zero bytes", [](const fs::path& f) { WriteFile(f, ""); }, ErrorKind::NotADatabase, "empty"},
      {"random bytes", [](const fs::path& f) { WriteFile(f, RandomBytes(8192, 7)); },
       ErrorKind::NotADatabase, "not an SQLite database"},
      {"a text file",
       [](const fs::path& f) { WriteFile(f, "Name,phon,ADDERSS\nسمير,0123,الرياض\n"); },
       ErrorKind::NotADatabase, "not an SQLite database"},
      {"the SQLite header alone",
       [](const fs::path& f) { WriteFile(f, std::string("SQLite format 3\0", 16)); },
       ErrorKind::Corrupt, "cut short"},
      {"a phone book cut to 300 bytes", [](const fs::path& f) { MakeShortPhoneBook(f, 300); },
       ErrorKind::Corrupt, "cut short"},
      {"a phone book cut in half", [](const fs::path& f) { MakeShortPhoneBook(f, 0); },
       ErrorKind::Corrupt, "damaged"},
      {"a phone book cut inside its second page",
       [](const fs::path& f) { MakeShortPhoneBook(f, 4096 + 1000); }, ErrorKind::Corrupt,
       "damaged"},
      {"a phone book cut at a page boundary",
       [](const fs::path& f) { MakeShortPhoneBook(f, 3 * 4096); }, ErrorKind::Corrupt, "damaged"},
      {"a phone book with a damaged page",
       [](const fs::path& f) {
         const fs::path whole = f.parent_path() / "whole.tmp";
         CreatePhoneBook(whole, NumberedEntries(2000));
         std::string bytes = FileBytes(whole);
         fs::remove(whole);
         const std::string junk = RandomBytes(4096, 11);
         // Overwrites bytes 12288 to 16383, the fourth page. The file keeps its length and its
         // first three pages, so its size and header give no sign of the damage.
         bytes.replace(3 * 4096, 4096, junk);
         WriteFile(f, bytes);
       },
       ErrorKind::Corrupt, "damaged"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, ErrorKind::NotAFile,
       "folder"},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
       ErrorKind::NotAFile, "not a regular file"},
      {"a dangling symbolic link",
       [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone.mdb", f); },
       ErrorKind::FileMissing, "link"},
      {"a database without PHON",
       [](const fs::path& f) {
         // The fields carry the right names, so the table's name alone is the reason for the
         // refusal.
         CreatePhoneBook(f, {}, "CREATE TABLE PEOPLE(Name, phon, ADDERSS)");
       },
       ErrorKind::MissingTable, "no table \"PHON\""},
      {"a database in WAL mode without PHON",
       [](const fs::path& f) {
         // SQLite can put -wal and -shm files beside a database in this mode, and opening a phone
         // book for writing switches it to a rollback journal. The refusal must leave neither
         // trace, which the listing and the byte comparison check.
         CreatePhoneBook(f, {}, "PRAGMA journal_mode = WAL; CREATE TABLE PEOPLE(Name)");
       },
       ErrorKind::MissingTable, "no table \"PHON\""},
      {"an empty SQLite database",
       [](const fs::path& f) { CreatePhoneBook(f, {}, "PRAGMA user_version = 1"); },
       ErrorKind::MissingTable, "no table \"PHON\""},
      {"PHON without Name",
       [](const fs::path& f) { CreatePhoneBook(f, {}, "CREATE TABLE PHON(phon, ADDERSS, Nam)"); },
       ErrorKind::MissingField, "no field \"Name\""},
      {"PHON without phon",
       [](const fs::path& f) { CreatePhoneBook(f, {}, "CREATE TABLE PHON(Name, ADDERSS)"); },
       ErrorKind::MissingField, "no field \"phon\""},
      {"PHON without ADDERSS",
       [](const fs::path& f) { CreatePhoneBook(f, {}, "CREATE TABLE PHON(Name, phon, ADDRESS)"); },
       ErrorKind::MissingField, "no field \"ADDERSS\""},
  };
}

TEST(RefusedFiles, AreRefusedByNameAndLeftByteForByte) {
  for (const RefusedFile& refused : RefusedFiles()) {
    SCOPED_TRACE(refused.what);
    // A fresh folder for each case keeps one case's files out of the next one's listing.
    TempDir dir;
    const fs::path file = dir / "db1.mdb";
    refused.make(file);
    // symlink_status does not follow links, so the dangling link counts as not regular, like the
    // folder and the FIFO. Their bytes are not read; opening a FIFO that has no writer would block
    // the test.
    const bool regular = fs::is_regular_file(fs::symlink_status(file));
    const std::string before = regular ? FileBytes(file) : std::string();
    // Taken after the case is made, so a journal or other file left by the failed open shows up as
    // a difference.
    const auto listing = DirectoryListing(dir.path());

    const std::string message = OpenError(file, refused.kind);
    EXPECT_NE(message.find("'" + Utf8(file) + "'"), std::string::npos) << message;
    EXPECT_NE(message.find(refused.says), std::string::npos) << message;

    EXPECT_EQ(DirectoryListing(dir.path()), listing);
    if (regular) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary file.
      EXPECT_TRUE(FileBytes(file) == before) << "the file was changed";
    }
  }
}

TEST(RefusedFiles, AccessFormatFilesAreNamedAsSuch) {
  const fs::path fixtures = QALVENOR_ACCESS_FIXTURES;
  QALVENOR_GTEST_NEED(fixtures, "the Access-format fixtures are");
  int seen = 0;
  for (const auto& item : fs::directory_iterator(fixtures)) {
    if (item.path().extension() != ".mdb") continue;
    SCOPED_TRACE(item.path().filename().string());
    TempDir dir;
    const fs::path file = dir / "db1.mdb";
    // The store is given a copy, so a failing test cannot alter the fixture itself.
    fs::copy_file(item.path(), file);
    const std::string before = FileBytes(file);
    const std::string message = OpenError(file, ErrorKind::AccessFormat);
    EXPECT_NE(message.find(Utf8(file)), std::string::npos) << message;
    EXPECT_NE(message.find("Access-format"), std::string::npos) << message;
    EXPECT_TRUE(FileBytes(file) == before);
    EXPECT_EQ(DirectoryListing(dir.path()), std::vector<std::string>{"db1.mdb"});
    ++seen;
  }
  // Without this count, a folder holding no .mdb files would pass with nothing tested.
  EXPECT_GE(seen, 4);
}

TEST(RecordsetOpen, TakesOnlyAStaticCursorOnTheTable) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, NumberedEntries(3));
  store::Connection connection;
  connection.SetProvider(kProvider);
  connection.Open(Utf8(file));
  {
    store::Recordset cursor;
    const std::string message = ErrorOf(ErrorKind::BadArgument, [&] {
      cursor.Open("PHON", connection, 0, store::adLockPessimistic);
    });
    EXPECT_NE(message.find("Recordset.Open failed on '" + Utf8(file) + "'"), std::string::npos)
        << message;
    // Each call changes one argument: the call above the cursor type, this one the lock type, the
    // next one the options. None may leave the cursor open.
    ErrorOf(ErrorKind::BadArgument, [&] { cursor.Open("PHON", connection, 3, 4); });
    ErrorOf(ErrorKind::BadArgument, [&] { cursor.Open("PHON", connection, 3, 2, 2); });
    EXPECT_FALSE(cursor.IsOpen());
  }
  store::Recordset cursor;
  // The lower-case name opens the table PHON, so table names are matched without regard to case.
  cursor.Open("phon", connection, store::adOpenStatic, store::adLockPessimistic);
  EXPECT_EQ(cursor.RecordCount(), 3u);
  // An open cursor refuses a second Open, even with arguments that would otherwise be accepted.
  ErrorOf(ErrorKind::BadArgument, [&] { cursor.Open("PHON", connection); });
}

// A phone book written with write-ahead logging by another tool is written with a rollback
// journal from the moment the program opens it.
TEST(RecordsetOpen, WritesWithARollbackJournal) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, NumberedEntries(3));
  ExecSql(file, "PRAGMA journal_mode = WAL");
  // Byte 18 of an SQLite header is the write version: 2 for write-ahead logging, 1 for a rollback
  // journal. Without this check, the later test for 1 could pass on a file that was never in WAL
  // mode.
  ASSERT_EQ(FileBytes(file)[18], 2) << "the fixture is not in WAL mode";
  Book book(file);
  const std::vector<std::string_view> fields = {"Name"};
  const std::vector<Value> values = {"added"};
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(FileBytes(file)[18], 1);
  EXPECT_FALSE(fs::exists(dir / "db1.mdb-wal"));
  // Read from the file while the book is still open: the three entries and the added one are
  // already stored.
  EXPECT_EQ(ReadPhoneBook(file).size(), 4u);

  // A cursor opened read-only writes nothing, not even the journal mode.
  ExecSql(file, "PRAGMA journal_mode = WAL");
  // The first book is still open, so the switch back to WAL just above succeeds only if that book
  // holds no lock on the file between its calls.
  Book reader(file, store::adLockReadOnly);
  EXPECT_EQ(Walk(reader.cursor).size(), 4u);
  // Still 2 after a full read, whereas opening for writing and adding an entry brought it to 1.
  EXPECT_EQ(FileBytes(file)[18], 2);
}

}  // namespace
}  // namespace qalvenor::testing
