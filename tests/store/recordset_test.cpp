// The cursor's operations on real files: moves, field reads, AddNew, Update, Delete and Requery,
// the choices the cursor makes where ADO leaves them open, and writes that meet another
// program's changes. The cases that hold on every engine are in cursor_cases.cpp, run here on a
// phone book file.
#include <fstream>

#include "store/error.h"
#include "tests/store/book.h"
#include "tests/store/cursor_cases.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using qalvenor::Value;
using store::ErrorKind;

class CursorTest : public ::testing::Test {
 protected:
  void Make(const std::vector<Entry>& entries) { CreatePhoneBook(file_, entries); }
  std::string File() const { return Utf8(file_); }

  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
};

std::string NameAt(const store::Recordset& cursor) {
  return std::string(*cursor.GetFields().Item("Name").GetValue());
}

// A phone book file of its own, changed by another program through a connection of its own.
class FileEngine final : public CursorEngine {
 public:
  void Make(const fs::path& file, const std::vector<Entry>& entries) override {
    CreatePhoneBook(file, entries);
  }
  void Other(const fs::path& file, std::string sql) override {
    for (std::size_t at = sql.find("{T}"); at != std::string::npos; at = sql.find("{T}")) {
      sql.replace(at, 3, "\"PHON\"");
    }
    ExecSql(file, sql);
  }
  std::vector<Entry> Stored(const fs::path& file) override { return ReadPhoneBook(file); }
  std::string Everything(const fs::path& file) override { return FileBytes(file); }
  std::string Place(const fs::path& file) override { return Utf8(file); }
};

void StartFileEngine(std::unique_ptr<CursorEngine>& engine) {
  engine = std::make_unique<FileEngine>();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CursorCases,
                         ::testing::Values(EngineUnderTest{"File", StartFileEngine}), EngineName);

TEST_F(CursorTest, OpensInRowidOrderWithTheFirstEntryCurrent) {
  Make({});
  ExecSql(file_,
          "INSERT INTO PHON(ID, Name) VALUES(50, 'fifty'); INSERT INTO PHON(ID, Name) VALUES(7, "
          "'seven'); INSERT INTO PHON(ID, Name) VALUES(300, 'three hundred');"
          "INSERT INTO PHON(ID, Name) VALUES(-4, 'minus four')");
  Book book(file_);
  EXPECT_FALSE(book.cursor.Eof());
  EXPECT_EQ(NameAt(book.cursor), "minus four");
  EXPECT_EQ(book.cursor.CurrentRowId(), -4);
  std::vector<std::string> names;
  for (const Entry& e : Walk(book.cursor)) names.push_back(*e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"minus four", "seven", "fifty", "three hundred"}));
}

TEST_F(CursorTest, FieldsAreFoundByNameWithoutRegardToCaseAndFollowTheCursor) {
  Make({{"first", "111", "north"}, {"second", std::nullopt, "south"}});
  Book book(file_);
  const store::Fields fields = book.cursor.GetFields();
  EXPECT_EQ(fields.Count(), 3u);
  const store::Field phone = fields.Item("PHON");
  EXPECT_EQ(phone.Name(), "phon");
  EXPECT_EQ(fields.Item("adderss").Name(), "ADDERSS");
  EXPECT_EQ(fields.Item(std::size_t{0}).Name(), "Name");
  EXPECT_EQ(phone.GetValue(), Value("111"));
  book.cursor.MoveNext();
  EXPECT_EQ(phone.GetValue(), std::nullopt);

  const std::string unknown = ErrorOf(ErrorKind::UnknownField, [&] { fields.Item("Phone"); });
  EXPECT_NE(unknown.find("no field \"Phone\""), std::string::npos) << unknown;
  ErrorOf(ErrorKind::UnknownField, [&] { fields.Item(std::size_t{3}); });
}

TEST_F(CursorTest, AddNewWithoutValuesIsPendingUntilUpdateStoresIt) {
  Make(NumberedEntries(2));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  c.MoveNext();
  ASSERT_TRUE(c.Eof());
  c.AddNew();
  EXPECT_TRUE(c.IsPendingNew());
  EXPECT_FALSE(c.Eof());
  EXPECT_EQ(Current(c), (Entry{std::nullopt, std::nullopt, std::nullopt}));
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { (void)c.CurrentRowId(); });
  EXPECT_EQ(ReadPhoneBook(file_).size(), 2u);

  c.Update();
  EXPECT_FALSE(c.IsPendingNew());
  EXPECT_EQ(Current(c), (Entry{std::nullopt, std::nullopt, std::nullopt}));
  const auto stored = ReadPhoneBook(file_);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2], (Entry{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(Walk(c), stored);
}

TEST_F(CursorTest, APendingNewEntryIsAbandonedByRequeryAMoveOrDelete) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  const std::string bytes = FileBytes(file_);

  // Requery while a new entry begun without values is pending discards that entry; having no
  // row identity, it gives way to the first entry.
  c.AddNew();
  c.Requery();
  EXPECT_FALSE(c.IsPendingNew());
  EXPECT_EQ(NameAt(c), "entry 0");
  c.MoveNext();

  c.AddNew();
  c.MoveLast();
  EXPECT_FALSE(c.IsPendingNew());
  EXPECT_EQ(NameAt(c), "entry 2");

  c.AddNew();
  c.Delete();
  EXPECT_FALSE(c.IsPendingNew());
  EXPECT_EQ(NameAt(c), "entry 2");

  // Nothing was stored, so Update has nothing to do.
  c.Update();
  EXPECT_TRUE(FileBytes(file_) == bytes);
  EXPECT_EQ(ReadPhoneBook(file_), NumberedEntries(3));
}

TEST_F(CursorTest, UpdateWithNothingPendingDoesNothingAndSucceeds) {
  Make(NumberedEntries(2));
  Book book(file_);
  const std::string bytes = FileBytes(file_);
  book.cursor.Update();
  book.cursor.MoveNext();
  book.cursor.MoveNext();
  book.cursor.Update();  // past the last entry too
  EXPECT_TRUE(FileBytes(file_) == bytes);
  EXPECT_EQ(Walk(book.cursor), NumberedEntries(2));
}

TEST_F(CursorTest, AddNewWithAFieldListStoresAtOnceAndMakesTheEntryCurrent) {
  Make(NumberedEntries(2));
  Book book(file_);
  store::Recordset& c = book.cursor;
  const Fields fields = {"Name", "ADDERSS"};
  const Values values = {"سمير", "الرياض"};
  c.AddNew(fields, values);
  EXPECT_FALSE(c.IsPendingNew());
  EXPECT_EQ(Current(c), (Entry{"سمير", std::nullopt, "الرياض"}));
  const auto stored = ReadPhoneBook(file_);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.back(), (Entry{"سمير", std::nullopt, "الرياض"}));
  c.MoveNext();
  EXPECT_TRUE(c.Eof());

  // After a pending AddNew, Update with a field list stores the new entry with those values.
  c.AddNew();
  const Fields phone = {"phon"};
  const Values number = {"0555"};
  c.Update(phone, number);
  EXPECT_EQ(Current(c), (Entry{std::nullopt, "0555", std::nullopt}));
  EXPECT_EQ(Walk(c), ReadPhoneBook(file_));
  EXPECT_EQ(ReadPhoneBook(file_).size(), 4u);
}

TEST_F(CursorTest, AFieldListThatDoesNotFitIsRefusedAndNothingIsWritten) {
  Make(NumberedEntries(2));
  Book book(file_);
  store::Recordset& c = book.cursor;
  const std::string bytes = FileBytes(file_);
  struct Case {
    Fields fields;
    Values values;
    ErrorKind kind;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"Name", "phon"}, {"one"}, ErrorKind::BadArgument, "2 fields but 1 values"},
      {{"Name"}, {"one", "two"}, ErrorKind::BadArgument, "1 fields but 2 values"},
      {{"Name", "Email"}, {"x", "y"}, ErrorKind::UnknownField, "no field \"Email\""},
      {{"Name", "NAME"}, {"x", "y"}, ErrorKind::BadArgument, "\"NAME\" is named twice"},
  };
  for (const Case& k : cases) {
    const std::string add = ErrorOf(k.kind, [&] { c.AddNew(k.fields, k.values); });
    EXPECT_NE(add.find("AddNew failed on '" + File() + "'"), std::string::npos) << add;
    EXPECT_NE(add.find(k.says), std::string::npos) << add;
    const std::string update = ErrorOf(k.kind, [&] { c.Update(k.fields, k.values); });
    EXPECT_NE(update.find("Update failed on '" + File() + "'"), std::string::npos) << update;
  }
  EXPECT_TRUE(FileBytes(file_) == bytes);
  EXPECT_EQ(Current(c), NumberedEntries(2)[0]);
}

TEST_F(CursorTest, UpdateWithAFieldListWritesOnlyThoseFieldsAtOnce) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  const std::int64_t rowid = c.CurrentRowId();
  const Fields fields = {"phon", "ADDERSS"};
  const Values values = {"999", std::nullopt};
  c.Update(fields, values);
  EXPECT_EQ(c.CurrentRowId(), rowid);
  EXPECT_EQ(Current(c), (Entry{"entry 1", "999", std::nullopt}));
  auto expected = NumberedEntries(3);
  expected[1] = {"entry 1", "999", std::nullopt};
  EXPECT_EQ(ReadPhoneBook(file_), expected);
  EXPECT_EQ(Walk(c), expected);

  // An empty field list on the current entry writes nothing.
  c.MoveFirst();
  const std::string bytes = FileBytes(file_);
  c.Update(Fields{}, Values{});
  EXPECT_TRUE(FileBytes(file_) == bytes);

  c.MoveLast();
  c.MoveNext();
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.Update(fields, values); });
}

TEST_F(CursorTest, DeleteRemovesTheCurrentEntryAndLeavesNoCurrentEntry) {
  Make(NumberedEntries(4));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  c.Delete();
  auto expected = NumberedEntries(4);
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(ReadPhoneBook(file_), expected);

  EXPECT_FALSE(c.Eof());
  const std::string read =
      ErrorOf(ErrorKind::NoCurrentEntry, [&] { (void)c.GetFields().Item("Name").GetValue(); });
  EXPECT_NE(read.find("has been deleted"), std::string::npos) << read;
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.Delete(); });
  const Fields fields = {"Name"};
  const Values values = {"x"};
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.Update(fields, values); });

  c.MoveNext();
  EXPECT_EQ(NameAt(c), "entry 2");
  c.MovePrevious();
  EXPECT_EQ(NameAt(c), "entry 0");
  c.MoveLast();
  c.Delete();
  c.MovePrevious();
  EXPECT_EQ(NameAt(c), "entry 2");
  c.MoveLast();
  c.Delete();
  c.MoveNext();
  EXPECT_TRUE(c.Eof());
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.Delete(); });
  EXPECT_EQ(Walk(c), (std::vector<Entry>{NumberedEntries(1)[0]}));
  EXPECT_EQ(ReadPhoneBook(file_), Walk(c));
}

TEST_F(CursorTest, DeletingTheLastEntryLeavesAnEmptyTable) {
  Make(NumberedEntries(1));
  Book book(file_);
  book.cursor.Delete();
  ErrorOf(ErrorKind::EmptyTable, [&] { book.cursor.MoveFirst(); });
  book.cursor.Requery();
  EXPECT_TRUE(book.cursor.Eof());
  // The next entry may be given the row identity of the one deleted.
  const Fields fields = {"Name"};
  const Values values = {"again"};
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(Walk(book.cursor), ReadPhoneBook(file_));
  EXPECT_EQ(ReadPhoneBook(file_).size(), 1u);
}

TEST_F(CursorTest, RequeryAfterDeleteMakesTheFirstEntryCurrent) {
  Make(NumberedEntries(3));
  Book book(file_);
  book.cursor.MoveLast();
  book.cursor.Delete();
  book.cursor.Requery();
  EXPECT_EQ(NameAt(book.cursor), "entry 0");
}

// A re-read that fails part way (here on a page another program damaged) is reported, and the
// cursor keeps the entries it held rather than the part it managed to read.
TEST_F(CursorTest, AFailedRequeryKeepsTheEntriesItHad) {
  Make(NumberedEntries(2000));
  Book book(file_);
  book.cursor.MoveLast();
  std::string bytes = FileBytes(file_);
  ASSERT_GT(bytes.size(), 12 * 4096u);
  bytes.replace(9 * 4096, 4096, std::string(4096, '\x5a'));
  bytes[27] = static_cast<char>(bytes[27] + 1);  // the file change counter, as a writer bumps it
  {
    std::ofstream out(file_, std::ios::binary | std::ios::in);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string message = ErrorOf(ErrorKind::Corrupt, [&] { book.cursor.Requery(); });
  EXPECT_NE(message.find("Requery failed on '" + File() + "'"), std::string::npos) << message;
  EXPECT_EQ(book.cursor.RecordCount(), 2000u);
  EXPECT_EQ(Current(book.cursor), NumberedEntries(2000).back());
  EXPECT_EQ(Walk(book.cursor), NumberedEntries(2000));
}

// A column whose declared type gives it numeric affinity would store a typed 0551234871 as the
// number 551234871: such a table is read as it is, and every write is refused, naming the field.
TEST_F(CursorTest, ATableThatWouldTurnTypedDigitsIntoNumbersIsReadButNeverWritten) {
  CreatePhoneBook(file_, {},
                  "CREATE TABLE PHON (ID INTEGER PRIMARY KEY, Name TEXT, phon INTEGER, ADDERSS)");
  ExecSql(file_, "INSERT INTO PHON(Name, phon) VALUES('one', '0551234871')");
  const std::string bytes = FileBytes(file_);
  {
    Book book(file_);
    store::Recordset& c = book.cursor;
    EXPECT_EQ(c.GetFields().Item("phon").GetValue(), Value("551234871"));
    const Fields fields = {"phon"};
    const Values values = {"0551234871"};
    const std::string message = ErrorOf(ErrorKind::NumericField, [&] { c.AddNew(fields, values); });
    EXPECT_NE(message.find("\"phon\" (declared INTEGER) has numeric affinity"), std::string::npos)
        << message;
    ErrorOf(ErrorKind::NumericField, [&] { c.Update(fields, values); });
    ErrorOf(ErrorKind::NumericField, [&] { c.Delete(); });
    EXPECT_EQ(c.RecordCount(), 1u);
  }
  Book reader(file_, store::adLockReadOnly);
  EXPECT_EQ(reader.cursor.RecordCount(), 1u);
  EXPECT_TRUE(FileBytes(file_) == bytes);
}

// Numbers and blobs that another tool stored are read as text, and the entry can still be edited
// and deleted: the check that it is unchanged compares the same bytes the cursor read.
TEST_F(CursorTest, NumbersAndBlobsReadAsTextAndStayWritable) {
  CreatePhoneBook(file_, {}, "CREATE TABLE PHON(ID INTEGER PRIMARY KEY, Name, phon, ADDERSS)");
  ExecSql(file_,
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(42, 0.1, x'00ff41');"
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(-7, 1e300, x'');"
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(9223372036854775807, 2.5, 'text')");
  Book book(file_);
  store::Recordset& c = book.cursor;
  const auto entries = Walk(c);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Entry{"42", "0.1",
                               std::string("\0\xff"
                                           "A",
                                           3)}));
  EXPECT_EQ(entries[1], (Entry{"-7", "1.0e+300", ""}));
  EXPECT_EQ(entries[2], (Entry{"9223372036854775807", "2.5", "text"}));

  c.MoveFirst();
  const Fields fields = {"Name"};
  const Values values = {"edited"};
  c.Update(fields, values);
  c.MoveNext();
  c.Update(fields, values);
  c.MoveNext();
  c.Delete();
  EXPECT_EQ(QueryRows(file_,
                      "SELECT Name, typeof(phon), phon, typeof(ADDERSS), hex(ADDERSS) "
                      "FROM PHON ORDER BY rowid"),
            (std::vector<Row>{{"edited", "real", "0.1", "blob", "00FF41"},
                              {"edited", "real", "1.0e+300", "blob", ""}}));
}

// A phone book another tool made with UTF-16 text: the cursor reads it as UTF-8 and its edits
// still recognise the entry as unchanged.
TEST_F(CursorTest, AUtf16PhoneBookCanBeEditedAndDeletedFrom) {
  CreatePhoneBook(file_, {{"سمير", "0123", "الرياض"}, {"Ann", std::nullopt, "x"}},
                  "PRAGMA encoding = 'UTF-16le'; CREATE TABLE PHON(ID INTEGER PRIMARY KEY, Name "
                  "TEXT, phon TEXT, ADDERSS TEXT)");
  ASSERT_EQ(QueryRows(file_, "PRAGMA encoding"), std::vector<Row>{{"UTF-16le"}});
  Book book(file_);
  EXPECT_EQ(Current(book.cursor), (Entry{"سمير", "0123", "الرياض"}));
  const Fields fields = {"phon"};
  const Values values = {"0999"};
  book.cursor.Update(fields, values);
  book.cursor.MoveNext();
  book.cursor.Delete();
  EXPECT_EQ(ReadPhoneBook(file_), (std::vector<Entry>{{"سمير", "0999", "الرياض"}}));
}

// A field another tool declared case-insensitive: a change of case by another program is still a
// change, and an edit must not overwrite it.
TEST_F(CursorTest, AChangeOfCaseElsewhereIsAConflictWhateverTheCollation) {
  CreatePhoneBook(file_, {{"ann", "1", "x"}},
                  "CREATE TABLE PHON(ID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE, phon TEXT, "
                  "ADDERSS TEXT COLLATE NOCASE)");
  Book book(file_);
  ExecSql(file_, "UPDATE PHON SET Name = 'ANN'");
  const Fields fields = {"phon"};
  const Values values = {"2"};
  EXPECT_THROW(book.cursor.Update(fields, values), store::ConflictError);
  EXPECT_EQ(ReadPhoneBook(file_), (std::vector<Entry>{{"ANN", "1", "x"}}));
}

// Another tool's spelling of the names: the engine's identifiers are case-insensitive.
TEST_F(CursorTest, TableAndFieldsNamedInAnotherCaseAreTheSame) {
  CreatePhoneBook(file_, {}, "CREATE TABLE phon(id INTEGER PRIMARY KEY, NAME, PHON, adderss)");
  ExecSql(file_, "INSERT INTO phon(NAME, PHON, adderss) VALUES('a', 'b', 'c')");
  Book book(file_);
  EXPECT_EQ(Current(book.cursor), (Entry{"a", "b", "c"}));
  const Fields fields = {"phon"};
  const Values values = {"d"};
  book.cursor.Update(fields, values);
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(ReadPhoneBook(file_),
            (std::vector<Entry>{{"a", "d", "c"}, {std::nullopt, "d", std::nullopt}}));
}

// A value read from the cursor views its memory; it can be written straight back.
TEST_F(CursorTest, AValueReadFromTheCursorCanBeWrittenWithIt) {
  Make({{"name one", "1", "address one"}});
  Book book(file_);
  const Fields fields = {"phon", "ADDERSS"};
  const Values copied = {book.cursor.GetFields().Item("Name").GetValue(),
                         book.cursor.GetFields().Item("phon").GetValue()};
  book.cursor.Update(fields, copied);
  const Values again = {book.cursor.GetFields().Item("ADDERSS").GetValue(), std::nullopt};
  book.cursor.AddNew(fields, again);
  EXPECT_EQ(ReadPhoneBook(file_),
            (std::vector<Entry>{{"name one", "name one", "1"}, {std::nullopt, "1", std::nullopt}}));
  EXPECT_EQ(Walk(book.cursor), ReadPhoneBook(file_));
}

TEST_F(CursorTest, FindForwardStopsAtTheFirstExactMatchFromTheCurrentEntry) {
  Make(
      {{"a", "1", "x"}, {"b", "2", "y"}, {std::nullopt, "3", "z"}, {"a", "4", "w"}, {"", "5", ""}});
  Book book(file_);
  store::Recordset& c = book.cursor;
  const store::Field name = c.GetFields().Item("Name");
  EXPECT_TRUE(c.FindForward(name, "a"));
  EXPECT_EQ(c.GetFields().Item("phon").GetValue(), Value("1"));
  c.MoveNext();
  EXPECT_TRUE(c.FindForward(name, "a"));
  EXPECT_EQ(c.GetFields().Item("phon").GetValue(), Value("4"));
  c.MoveFirst();
  EXPECT_TRUE(c.FindForward(name, ""));
  EXPECT_EQ(c.GetFields().Item("phon").GetValue(), Value("5"));
  c.MoveFirst();
  EXPECT_FALSE(c.FindForward(name, "A"));
  EXPECT_TRUE(c.Eof());
  c.MoveFirst();
  EXPECT_TRUE(c.FindForward(c.GetFields().Item("ADDERSS"), "w"));
  EXPECT_EQ(c.GetFields().Item("phon").GetValue(), Value("4"));
}

// Deletes and large edits leave tombstones and dead bytes behind, which the cursor drops once
// they are worth it; the entries, their order and the current entry stay as they were.
TEST_F(CursorTest, DeadBytesAreCompactedAwayKeepingTheCurrentEntry) {
  Make(NumberedEntries(60));
  Book book(file_);
  store::Recordset& c = book.cursor;
  const Fields fields = {"ADDERSS"};
  const std::string big(600000, 'b');
  const Values values = {big};
  // Each round leaves two copies of 600 KB behind: 7 MB dead beside 3.6 MB live is past the
  // threshold (1 MB and a third of the buffer).
  for (int round = 0; round < 6; ++round) {
    for (int edit = 0; edit < 3; ++edit) c.Update(fields, values);
    c.MoveNext();
    c.Delete();
    c.MoveNext();
    c.MoveNext();
  }
  const std::int64_t current = c.CurrentRowId();
  c.Requery();
  EXPECT_EQ(c.CurrentRowId(), current);
  EXPECT_EQ(c.RecordCount(), 54u);
  EXPECT_EQ(Walk(c), ReadPhoneBook(file_));
  c.MoveLast();
  EXPECT_EQ(Current(c), NumberedEntries(60).back());
}

}  // namespace
}  // namespace qalvenor::testing
