// The cursor's core on both engines from one set of cases: a phone book file of its own, and a
// phone book file linked to a table on the PostgreSQL test server. What another program does is
// written once, in SQL both engines take, with {T} for the table.
#include <optional>

#include "tests/postgres/pg_fixture.h"
#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

enum class Engine { Sqlite, Postgres };

class EnginesTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgres) {
      address_ = TestServerAddress();
      QALVENOR_REQUIRE_SERVER(address_);
      schema_.emplace(*address_);
    }
  }

  void Make(const std::vector<Entry>& entries) {
    if (schema_) {
      CreateLinkedBook(file_, *address_, schema_->name(), entries);
    } else {
      CreatePhoneBook(file_, entries);
    }
  }

  // Another program's SQL on the stored table.
  void Other(std::string sql) {
    if (schema_) {
      schema_->Exec(sql);
      return;
    }
    for (std::size_t at = sql.find("{T}"); at != std::string::npos; at = sql.find("{T}")) {
      sql.replace(at, 3, "\"PHON\"");
    }
    ExecSql(file_, sql);
  }

  std::vector<Entry> Stored() { return schema_ ? schema_->Read() : ReadPhoneBook(file_); }

  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
  std::optional<std::string> address_;
  std::optional<ServerSchema> schema_;
};

std::string NameAt(const store::Recordset& cursor) {
  return std::string(*cursor.GetFields().Item("Name").GetValue());
}

// Twelve entries: keys 1 to 12, whose order as texts ("1", "10", "11", "12", "2"...) is not the
// table's.
TEST_P(EnginesTest, OpensInTableOrderAndMovesReachEachEnd) {
  Make(NumberedEntries(12));
  Book book(file_);
  store::Recordset& c = book.cursor;
  EXPECT_EQ(NameAt(c), "entry 0");
  ErrorOf(ErrorKind::AtFirstEntry, [&] { c.MovePrevious(); });
  c.MoveLast();
  EXPECT_EQ(NameAt(c), "entry 11");
  c.MoveNext();
  EXPECT_TRUE(c.Eof());
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.MoveNext(); });
  c.MovePrevious();
  EXPECT_EQ(NameAt(c), "entry 11");
  EXPECT_EQ(Walk(c), NumberedEntries(12));
  Other("UPDATE {T} SET \"phon\" = 'x' WHERE \"Name\" = 'entry 3'");
  c.Requery();
  std::vector<Entry> expected = NumberedEntries(12);
  expected[3].phone = "x";
  EXPECT_EQ(Walk(c), expected);
}

TEST_P(EnginesTest, AnEmptyTableIsAtItsEnd) {
  Make({});
  Book book(file_);
  EXPECT_TRUE(book.cursor.Eof());
  ErrorOf(ErrorKind::EmptyTable, [&] { book.cursor.MoveFirst(); });
  ErrorOf(ErrorKind::EmptyTable, [&] { book.cursor.Delete(); });
  book.cursor.Requery();
  EXPECT_TRUE(book.cursor.Eof());
}

TEST_P(EnginesTest, AddUpdateAndDeleteReachTheStoredTableAtOnce) {
  Make(NumberedEntries(2));
  Book book(file_);
  store::Recordset& c = book.cursor;

  c.AddNew();
  EXPECT_EQ(Stored().size(), 2u) << "a new entry begun without values is stored by Update";
  c.Update();
  EXPECT_EQ(Current(c), (Entry{std::nullopt, std::nullopt, std::nullopt}));

  const Fields added = {"Name", "ADDERSS"};
  const Values addedValues = {"سمير", "الرياض"};
  c.AddNew(added, addedValues);
  EXPECT_EQ(Current(c), (Entry{"سمير", std::nullopt, "الرياض"}));

  c.MoveFirst();
  const Fields edited = {"phon", "ADDERSS"};
  const Values editedValues = {"999", std::nullopt};
  c.Update(edited, editedValues);
  EXPECT_EQ(Current(c), (Entry{"entry 0", "999", std::nullopt}));

  c.MoveNext();
  c.Delete();
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { (void)c.GetFields().Item("Name").GetValue(); });

  const std::vector<Entry> expected = {{"entry 0", "999", std::nullopt},
                                       {std::nullopt, std::nullopt, std::nullopt},
                                       {"سمير", std::nullopt, "الرياض"}};
  EXPECT_EQ(Stored(), expected);
  EXPECT_EQ(Walk(c), expected);
  c.Requery();
  EXPECT_EQ(Walk(c), expected);
}

// Texts are stored and read back byte for byte: empty is not null, quotes and SQL stay text.
TEST_P(EnginesTest, TextsKeepEveryByte) {
  Make({});
  Book book(file_);
  const std::vector<Entry> entries = {
      {"", std::nullopt, " "},
      {"O'Brien \"quoted\" \\ back", "'); DROP TABLE {T}; --", "$q0$ $$ ; \t\n"},
      {std::string(100000, 'x'), "٠١٢٣", "شارع الملك فهد، الرياض"},
  };
  const Fields fields = {"Name", "phon", "ADDERSS"};
  for (const Entry& e : entries) {
    const Values values = {e.View().name, e.View().phone, e.View().address};
    book.cursor.AddNew(fields, values);
  }
  EXPECT_EQ(Stored(), entries);
  book.cursor.Requery();
  EXPECT_EQ(Walk(book.cursor), entries);
}

TEST_P(EnginesTest, RequeryReadsOtherProgramsChangesAndKeepsTheCurrentEntry) {
  Make(NumberedEntries(4));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  c.MoveNext();
  Other("UPDATE {T} SET \"phon\" = 'changed' WHERE \"Name\" = 'entry 2'");
  Other("DELETE FROM {T} WHERE \"Name\" = 'entry 0'");
  Other("INSERT INTO {T} (\"Name\") VALUES ('added elsewhere')");
  EXPECT_EQ(Current(c), NumberedEntries(4)[2]) << "the snapshot changed before Requery";
  c.Requery();
  EXPECT_EQ(Current(c), (Entry{"entry 2", "changed", "street 2"}));
  EXPECT_EQ(Walk(c), Stored());

  c.MoveLast();
  Other("DELETE FROM {T} WHERE \"Name\" = 'added elsewhere'");
  c.Requery();
  EXPECT_EQ(NameAt(c), "entry 1") << "the current entry is gone, so the first becomes current";
  Other("DELETE FROM {T}");
  c.Requery();
  EXPECT_TRUE(c.Eof());
}

TEST_P(EnginesTest, AnEditThatMeetsAnotherProgramsChangeWritesNothingAndSaysWhatIsStored) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  Other("UPDATE {T} SET \"phon\" = 'theirs', \"ADDERSS\" = NULL WHERE \"Name\" = 'entry 1'");
  const std::vector<Entry> before = Stored();
  const Fields fields = {"phon"};
  const Values values = {"mine"};
  try {
    c.Update(fields, values);
    FAIL() << "the edit overwrote another program's change";
  } catch (const store::ConflictError& conflict) {
    EXPECT_EQ(conflict.kind(), ErrorKind::Conflict);
    ASSERT_TRUE(conflict.stored().has_value());
    EXPECT_EQ(*conflict.stored(), (Entry{"entry 1", "theirs", std::nullopt}));
  }
  try {
    c.Delete();
    FAIL() << "the delete removed an entry another program had changed";
  } catch (const store::ConflictError& conflict) {
    EXPECT_EQ(conflict.kind(), ErrorKind::Conflict);
  }
  EXPECT_EQ(Stored(), before);

  // After a re-read the same edit is deliberate and goes through.
  c.Requery();
  c.Update(fields, values);
  EXPECT_EQ(Stored()[1], (Entry{"entry 1", "mine", std::nullopt}));

  Other("DELETE FROM {T} WHERE \"Name\" = 'entry 1'");
  EXPECT_EQ(ErrorOf(ErrorKind::Gone, [&] { c.Update(fields, values); }).empty(), false);
  ErrorOf(ErrorKind::Gone, [&] { c.Delete(); });
}

// Two copies of the program on two connections: neither overwrites nor removes what the other
// changed since it read, and each sees the other's writes on Requery, also after writes of its
// own that came between.
TEST_P(EnginesTest, TwoCopiesOnTwoConnectionsNeverLoseAnUpdate) {
  Make(NumberedEntries(3));
  Book first(file_);
  Book second(file_);
  const Fields fields = {"phon"};
  const Values mine = {"first's"};
  const Values theirs = {"second's"};

  first.cursor.Update(fields, mine);
  try {
    second.cursor.Update(fields, theirs);
    FAIL() << "the second copy overwrote the first's edit";
  } catch (const store::ConflictError& conflict) {
    EXPECT_EQ(conflict.kind(), ErrorKind::Conflict);
    ASSERT_TRUE(conflict.stored());
    EXPECT_EQ(conflict.stored()->phone, "first's");
  }

  first.cursor.MoveNext();
  first.cursor.Delete();
  second.cursor.MoveNext();
  ErrorOf(ErrorKind::Gone, [&] { second.cursor.Delete(); });

  // Writes interleaved: the first copy's own later write must not hide the second's.
  const Fields name = {"Name"};
  const Values a = {"a"}, b = {"b"}, c = {"c"};
  first.cursor.AddNew(name, a);
  second.cursor.AddNew(name, b);
  first.cursor.AddNew(name, c);
  first.cursor.Requery();
  second.cursor.Requery();
  EXPECT_EQ(Walk(first.cursor), Stored());
  EXPECT_EQ(Walk(second.cursor), Stored());
  EXPECT_EQ(Stored().size(), 5u);
}

// A search made at once after Open, while the table is likely still read behind its first entry
// (slower from a server), gives what a search of the whole table gives, whether or not it waits:
// the first entry of that name, which is the cursor's place in the whole table.
TEST_P(EnginesTest, ASearchWhileTheTableIsReadFindsWhatAWholeReadFinds) {
  std::vector<Entry> entries = NumberedEntries(30000);
  entries[29990].name = entries[5].name;
  Make(entries);
  for (const int wanted : {5, 20000, 29999, -1}) {
    SCOPED_TRACE(wanted);
    Book book(file_);
    store::Recordset& c = book.cursor;
    const std::string name =
        wanted < 0 ? "nobody" : *entries[static_cast<std::size_t>(wanted)].name;
    std::optional<bool> found;
    while (!found) found = c.TryFindForward(c.GetFields().Item("Name"), name);
    EXPECT_EQ(*found, wanted >= 0);
    if (wanted < 0) {
      EXPECT_TRUE(c.Eof());
      continue;
    }
    EXPECT_EQ(NameAt(c), name);
    EXPECT_EQ(Current(c), entries[static_cast<std::size_t>(wanted)]);
    if (wanted + 1 < static_cast<int>(entries.size())) {
      c.MoveNext();
      EXPECT_EQ(Current(c), entries[static_cast<std::size_t>(wanted) + 1]);
    }
  }
}

TEST_P(EnginesTest, AReadOnlyCursorRefusesEveryWrite) {
  Make(NumberedEntries(2));
  Book book(file_, store::adLockReadOnly);
  const Fields fields = {"Name"};
  const Values values = {"x"};
  ErrorOf(ErrorKind::ReadOnly, [&] { book.cursor.AddNew(fields, values); });
  ErrorOf(ErrorKind::ReadOnly, [&] { book.cursor.Update(fields, values); });
  ErrorOf(ErrorKind::ReadOnly, [&] { book.cursor.Delete(); });
  EXPECT_EQ(Stored(), NumberedEntries(2));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, EnginesTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& engine) {
                           return engine.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace qalvenor::testing
