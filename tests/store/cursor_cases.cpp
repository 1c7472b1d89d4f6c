// The cursor's cases that hold on every engine, written once: moves, writes, re-reads and the
// writes that meet another program's changes. Each engine's suite runs them on its own phone
// book (see cursor_cases.h).
#include "tests/store/cursor_cases.h"

#include <optional>

namespace qalvenor::testing {
namespace {

using store::ErrorKind;

std::string NameAt(const store::Recordset& cursor) {
  return std::string(*cursor.GetFields().Item("Name").GetValue());
}

bool Says(const std::string& message, const std::string& part) {
  return message.find(part) != std::string::npos;
}

// Twelve entries: keys 1 to 12, whose order as texts ("1", "10", "11", "12", "2"...) is not the
// table's.
TEST_P(CursorCases, OpensInTableOrderAndMovesReachEachEnd) {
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

TEST_P(CursorCases, MovesReachEachEndAndFailWithoutMovingPastThem) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;

  // MovePrevious on the first entry fails and the cursor stays on it.
  const std::string atFirst = ErrorOf(ErrorKind::AtFirstEntry, [&] { c.MovePrevious(); });
  EXPECT_TRUE(Says(atFirst, "MovePrevious failed on '" + Place())) << atFirst;
  EXPECT_EQ(NameAt(c), "entry 0");

  c.MoveNext();
  EXPECT_EQ(NameAt(c), "entry 1");
  c.MoveLast();
  EXPECT_EQ(NameAt(c), "entry 2");
  c.MoveNext();
  EXPECT_TRUE(c.Eof());

  // MoveNext past the last entry fails and the cursor stays past it.
  ErrorOf(ErrorKind::NoCurrentEntry, [&] { c.MoveNext(); });
  EXPECT_TRUE(c.Eof());
  const std::string read =
      ErrorOf(ErrorKind::NoCurrentEntry, [&] { (void)c.GetFields().Item("phon").GetValue(); });
  EXPECT_TRUE(Says(read, "Fields.Item(\"phon\").Value failed on '" + Place())) << read;
  EXPECT_TRUE(Says(read, "past the last entry")) << read;

  // MovePrevious from past the last entry reaches the last entry.
  c.MovePrevious();
  EXPECT_EQ(NameAt(c), "entry 2");
  c.MovePrevious();
  c.MovePrevious();
  EXPECT_EQ(NameAt(c), "entry 0");
  c.MoveLast();
  c.MoveFirst();
  EXPECT_EQ(NameAt(c), "entry 0");
}

TEST_P(CursorCases, AnEmptyTableIsAtItsEndAndEveryMoveFails) {
  Make({});
  Book book(file_);
  store::Recordset& c = book.cursor;
  EXPECT_TRUE(c.Eof());
  EXPECT_EQ(c.RecordCount(), 0u);
  for (const auto& move : {&store::Recordset::MoveFirst, &store::Recordset::MoveLast,
                           &store::Recordset::MoveNext, &store::Recordset::MovePrevious}) {
    const std::string message = ErrorOf(ErrorKind::EmptyTable, [&] { (c.*move)(); });
    EXPECT_TRUE(Says(message, "the table has no entries")) << message;
    EXPECT_TRUE(c.Eof());
  }
  ErrorOf(ErrorKind::EmptyTable, [&] { (void)c.GetFields().Item("Name").GetValue(); });
  ErrorOf(ErrorKind::EmptyTable, [&] { c.Delete(); });
  c.Requery();
  EXPECT_TRUE(c.Eof());
}

TEST_P(CursorCases, AddUpdateAndDeleteReachTheStoredTableAtOnce) {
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
TEST_P(CursorCases, TextsKeepEveryByte) {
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

TEST_P(CursorCases, RequeryReadsOtherProgramsChangesAndKeepsTheCurrentEntry) {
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
  // Requery keeps the current entry current when it still exists.
  EXPECT_EQ(Current(c), (Entry{"entry 2", "changed", "street 2"}));
  EXPECT_EQ(Walk(c), Stored());

  // Otherwise the first entry becomes current: after the last entry went elsewhere...
  c.MoveLast();
  Other("DELETE FROM {T} WHERE \"Name\" = 'added elsewhere'");
  c.Requery();
  EXPECT_EQ(NameAt(c), "entry 1") << "the current entry is gone, so the first becomes current";

  // ...and after the first.
  Other("DELETE FROM {T} WHERE \"Name\" = 'entry 1'");
  c.Requery();
  EXPECT_EQ(NameAt(c), "entry 2");

  c.MoveLast();
  c.MoveNext();
  c.Requery();
  EXPECT_EQ(NameAt(c), "entry 2") << "from past the end, Requery makes the first entry current";

  // Or the end, for an empty table.
  Other("DELETE FROM {T}");
  c.Requery();
  EXPECT_TRUE(c.Eof());

  const std::string options = ErrorOf(ErrorKind::BadArgument, [&] { c.Requery(8); });
  EXPECT_TRUE(Says(options, "Requery failed on '" + Place())) << options;
}

TEST_P(CursorCases, AnEditThatMeetsAnotherProgramsChangeWritesNothingAndSaysWhatIsStored) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  Other("UPDATE {T} SET \"phon\" = 'theirs', \"ADDERSS\" = NULL WHERE \"Name\" = 'entry 1'");
  const std::string before = Everything();
  const Fields fields = {"phon"};
  const Values values = {"mine"};
  try {
    c.Update(fields, values);
    FAIL() << "the edit overwrote another program's change";
  } catch (const store::ConflictError& conflict) {
    EXPECT_EQ(conflict.kind(), ErrorKind::Conflict);
    EXPECT_TRUE(Says(conflict.what(), "Update failed on '" + Place())) << conflict.what();
    EXPECT_TRUE(Says(conflict.what(), "changed the entry")) << conflict.what();
    ASSERT_TRUE(conflict.stored().has_value());
    EXPECT_EQ(*conflict.stored(), (Entry{"entry 1", "theirs", std::nullopt}));
  }
  EXPECT_TRUE(Everything() == before);
  EXPECT_EQ(Current(c), NumberedEntries(3)[1]);

  try {
    c.Delete();
    FAIL() << "the delete removed an entry another program had changed";
  } catch (const store::ConflictError& conflict) {
    EXPECT_EQ(conflict.kind(), ErrorKind::Conflict);
    EXPECT_TRUE(Says(conflict.what(), "Delete failed on '")) << conflict.what();
  }
  EXPECT_TRUE(Everything() == before);

  // After a re-read the same edit is deliberate and stores the typed text over theirs.
  c.Requery();
  c.Update(fields, values);
  EXPECT_EQ(Stored()[1], (Entry{"entry 1", "mine", std::nullopt}));
  EXPECT_EQ(Walk(c), Stored());

  c.MoveFirst();
  c.MoveNext();
  // And an entry deleted elsewhere is gone for both.
  Other("DELETE FROM {T} WHERE \"Name\" = 'entry 1'");
  ErrorOf(ErrorKind::Gone, [&] { c.Update(fields, values); });
  ErrorOf(ErrorKind::Gone, [&] { c.Delete(); });
}

TEST_P(CursorCases, AnEntryDeletedElsewhereIsReportedGoneAndNothingElseIsTouched) {
  Make(NumberedEntries(3));
  Book book(file_);
  store::Recordset& c = book.cursor;
  c.MoveNext();
  Other("DELETE FROM {T} WHERE \"Name\" = 'entry 1'");
  const std::string before = Everything();
  const Fields fields = {"Name"};
  const Values values = {"entry 0"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) c.Update(fields, values);
      if (attempt == 1) c.Delete();
      FAIL() << "a write to a deleted entry succeeded";
    } catch (const store::ConflictError& gone) {
      EXPECT_EQ(gone.kind(), ErrorKind::Gone);
      EXPECT_TRUE(Says(gone.what(), "deleted the entry")) << gone.what();
      EXPECT_FALSE(gone.stored().has_value());
    }
  }
  EXPECT_TRUE(Everything() == before);
}

// Two copies of the program on two connections: neither overwrites nor removes what the other
// changed since it read, and each sees the other's writes on Requery, also after writes of its
// own that came between.
TEST_P(CursorCases, TwoCopiesOnTwoConnectionsNeverLoseAnUpdate) {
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
TEST_P(CursorCases, ASearchWhileTheTableIsReadFindsWhatAWholeReadFinds) {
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

TEST_P(CursorCases, AReadOnlyCursorRefusesEveryWrite) {
  Make(NumberedEntries(2));
  Book book(file_, store::adLockReadOnly);
  store::Recordset& c = book.cursor;
  const std::string before = Everything();
  const Fields fields = {"Name"};
  const Values values = {"x"};
  ErrorOf(ErrorKind::ReadOnly, [&] { c.AddNew(); });
  ErrorOf(ErrorKind::ReadOnly, [&] { c.AddNew(fields, values); });
  ErrorOf(ErrorKind::ReadOnly, [&] { c.Update(fields, values); });
  const std::string message = ErrorOf(ErrorKind::ReadOnly, [&] { c.Delete(); });
  EXPECT_TRUE(Says(message, "Delete failed on '" + Place() + "': the cursor was opened read-only"))
      << message;
  EXPECT_TRUE(Everything() == before);
  EXPECT_EQ(Walk(c), NumberedEntries(2));
}

// The entries of an all-or-nothing insert; with `fail_after`, a failure of the store after that
// many entries.
class ListBatch final : public store::EntryBatch {
 public:
  explicit ListBatch(std::vector<Entry> entries, std::optional<std::size_t> fail_after = {})
      : entries_(std::move(entries)), fail_after_(fail_after) {}
  void Begin(store::EntriesBefore*) override { at_ = 0; }
  bool Next(EntryView& entry) override {
    if (fail_after_ && at_ == *fail_after_) {
      throw store::Failure(ErrorKind::Io, "the source broke off");
    }
    if (at_ == entries_.size()) return false;
    entry = entries_[at_++].View();
    return true;
  }

 private:
  std::vector<Entry> entries_;
  std::optional<std::size_t> fail_after_;
  std::size_t at_ = 0;
};

// A failure in the middle, after more entries than go to one statement on a server, leaves the
// table as it was; a cursor then reads exactly what a whole insert stored.
TEST_P(CursorCases, InsertAllStoresEveryEntryOrNone) {
  Make(NumberedEntries(2));
  Book book(file_);
  const std::shared_ptr<store::PhoneTable> table = book.connection.OpenTable("PHON", true);
  const std::string before = Everything();
  std::vector<Entry> many(2500, Entry{"جديد", std::nullopt, "عنوان"});
  ListBatch broken(many, 2400);
  try {
    table->InsertAll(broken);
    ADD_FAILURE() << "the insert succeeded; its batch failed";
  } catch (const store::Failure& failure) {
    EXPECT_TRUE(Says(failure.what(), "the source broke off")) << failure.what();
  }
  EXPECT_TRUE(Everything() == before);

  const std::vector<Entry> added = {{"a", "1", std::nullopt}, {std::nullopt, std::nullopt, ""}};
  ListBatch whole(added);
  EXPECT_EQ(table->InsertAll(whole), 2u);
  std::vector<Entry> expected = NumberedEntries(2);
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(Stored(), expected);
  Book reader(file_);
  EXPECT_EQ(Walk(reader.cursor), expected);
}

}  // namespace
}  // namespace qalvenor::testing
