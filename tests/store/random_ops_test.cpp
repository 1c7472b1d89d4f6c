// Random sequences of Add, Edit, Delete and Refresh, some meeting writes from a second connection:
// after every step the file holds what the acknowledged writes imply, and whenever the cursor has
// seen every write (no other program wrote since its last re-read) its entries are exactly the
// file's, in order.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>

#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using qalvenor::Value;

std::optional<std::string>& FieldOf(Entry& e, std::size_t f) {
  return f == 0 ? e.name : f == 1 ? e.phone : e.address;
}

std::string HexLiteral(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::ostringstream out;
  out << "CAST(x'";
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    out << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
  }
  out << "' AS TEXT)";
  return out.str();
}

// Whether two values hold the same bytes, compared out of the thread checker's sight (and
// without memcmp, which it intercepts). Only for memory that this thread alone touches, the
// model's and that of a connection of its own, where the checker can find nothing: its look at
// each byte of every entry after every step was a tenth of the run.
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread")))
#endif
bool SameUnwatched(const Value& a, const Value& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  const std::size_t size = a->size();
  if (size != b->size()) return false;
  const char* x = a->data();
  const char* y = b->data();
  using Word [[gnu::may_alias, gnu::aligned(1)]] = std::uint64_t;
  std::size_t i = 0;
  for (; i + sizeof(Word) <= size; i += sizeof(Word)) {
    if (*reinterpret_cast<const Word*>(x + i) != *reinterpret_cast<const Word*>(y + i)) {
      return false;
    }
  }
  for (; i < size; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

bool SameUnwatched(const EntryView& a, const EntryView& b) {
  return SameUnwatched(a.name, b.name) && SameUnwatched(a.phone, b.phone) &&
         SameUnwatched(a.address, b.address);
}

class RandomRun {
 public:
  RandomRun(const fs::path& file, unsigned seed) : file_(file), random_(seed) {
    std::vector<Entry> entries;
    for (int i = 0; i < 100; ++i) entries.push_back(RandomEntry());
    CreatePhoneBook(file_, entries);
    std::int64_t rowid = 1;
    for (const Entry& e : entries) model_[rowid++] = e;
    book_ = std::make_unique<Book>(file_);
  }

  // One phase of `steps` random steps; `big` is the chance of a 64 KB text, `outside` that of a
  // write by another program.
  void Run(int steps, double big, double outside) {
    big_ = big;
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + " of a phase of " + std::to_string(steps));
      const double roll = Uniform();
      if (roll < outside) {
        WriteElsewhere();
      } else if (roll < outside + 0.22) {
        Add();
      } else if (roll < outside + 0.50) {
        Edit();
      } else if (roll < outside + 0.68) {
        Delete();
      } else if (roll < outside + 0.80) {
        Refresh();
      } else {
        Move();
      }
      Check();
      if (::testing::Test::HasFatalFailure() || failures_ > 5) return;
    }
  }

  int checks() const { return checks_; }
  int conflicts() const { return conflicts_; }
  int guaranteed_compactions() const { return guaranteed_compactions_; }
  std::map<std::string, int> counts() const { return counts_; }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  std::optional<std::string> RandomText() {
    const double roll = Uniform();
    if (roll < 0.10) return std::nullopt;
    if (roll < 0.15) return std::string();
    if (roll < 0.15 + big_) return std::string(64 * 1024, static_cast<char>('a' + Below(26)));
    static const std::vector<std::string> pieces = {"س",
                                                    "م",
                                                    "ي",
                                                    "ر",
                                                    "ـ",
                                                    "ً",
                                                    "a",
                                                    "Z",
                                                    "0",
                                                    "5",
                                                    " ",
                                                    "'",
                                                    "\"",
                                                    "%",
                                                    "_",
                                                    "\\",
                                                    std::string(1, '\0'),
                                                    "\xff",
                                                    "\xc3",
                                                    "📞"};
    std::string text;
    for (std::size_t n = 1 + Below(12); n > 0; --n) text += pieces[Below(pieces.size())];
    return text;
  }

  Entry RandomEntry() { return {RandomText(), RandomText(), RandomText()}; }

  // A random subset of the fields, in a random order, with values for them.
  void RandomFieldList(std::vector<std::size_t>& fields,
                       std::vector<std::optional<std::string>>& values) {
    std::vector<std::size_t> all = {0, 1, 2};
    std::shuffle(all.begin(), all.end(), random_);
    const std::size_t count = Uniform() < 0.1 ? 0 : 1 + Below(3);
    fields.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    values.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) values.push_back(RandomText());
  }

  template <typename Write>
  void Written(std::vector<std::size_t>& fields, std::vector<std::optional<std::string>>& values,
               Write&& write) {
    std::vector<std::string_view> names;
    std::vector<Value> views;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      names.push_back(kFieldNames[fields[i]]);
      views.push_back(values[i] ? Value(*values[i]) : std::nullopt);
    }
    write(std::span<const std::string_view>(names), std::span<const Value>(views));
  }

  std::size_t EntryBytes(const Entry& e) const {
    return (e.name ? e.name->size() : 0) + (e.phone ? e.phone->size() : 0) +
           (e.address ? e.address->size() : 0);
  }

  // Bytes the cursor's own edits and deletes have left behind since it last read the whole file.
  void LeftBehind(const Entry& old) { dead_bytes_ += EntryBytes(old); }

  void Add() {
    std::vector<std::size_t> fields;
    std::vector<std::optional<std::string>> values;
    Entry added;
    if (Uniform() < 0.2) {
      ++counts_["add begun, then Update"];
      book_->cursor.AddNew();
      book_->cursor.Update();
    } else {
      ++counts_["add with a field list"];
      RandomFieldList(fields, values);
      for (std::size_t i = 0; i < fields.size(); ++i) FieldOf(added, fields[i]) = values[i];
      Written(fields, values, [&](auto names, auto views) { book_->cursor.AddNew(names, views); });
    }
    const std::int64_t rowid = book_->cursor.CurrentRowId();
    EXPECT_FALSE(model_.contains(rowid)) << "a new entry took the row identity " << rowid;
    model_[rowid] = added;
    EXPECT_EQ(Current(book_->cursor), added);
  }

  // Makes a random entry of the cursor current; false for an empty table.
  bool GoToRandomEntry() {
    const std::size_t count = book_->cursor.RecordCount();
    if (count == 0) return false;
    book_->cursor.MoveFirst();
    for (std::size_t n = Below(count); n > 0; --n) book_->cursor.MoveNext();
    return true;
  }

  // The entry shown is the one edited or deleted half of the time, as a user does.
  bool GoToEntryToWrite() {
    if (Uniform() < 0.5 && CurrentOrNone()) return true;
    return GoToRandomEntry();
  }

  void Edit() {
    if (!GoToEntryToWrite()) return;
    std::vector<std::size_t> fields;
    std::vector<std::optional<std::string>> values;
    RandomFieldList(fields, values);
    const std::int64_t rowid = book_->cursor.CurrentRowId();
    const Entry before = Current(book_->cursor);
    try {
      Written(fields, values, [&](auto names, auto views) { book_->cursor.Update(names, views); });
    } catch (const store::ConflictError& conflict) {
      Conflicted(conflict, rowid, "Update");
      return;
    }
    EXPECT_EQ(book_->cursor.CurrentRowId(), rowid);
    // An empty field list writes nothing, so there is nothing to conflict with.
    if (fields.empty()) {
      ++counts_["edit of no field"];
      EXPECT_EQ(Current(book_->cursor), before);
      return;
    }
    ++counts_["edit"];
    const auto stored = model_.find(rowid);
    ASSERT_NE(stored, model_.end()) << "an edit of an entry deleted elsewhere succeeded";
    EXPECT_EQ(stored->second, before) << "an edit overwrote another program's change";
    LeftBehind(before);
    for (std::size_t i = 0; i < fields.size(); ++i) FieldOf(stored->second, fields[i]) = values[i];
    EXPECT_EQ(Current(book_->cursor), stored->second);
  }

  void Delete() {
    if (!GoToEntryToWrite()) return;
    const std::int64_t rowid = book_->cursor.CurrentRowId();
    const Entry before = Current(book_->cursor);
    try {
      book_->cursor.Delete();
    } catch (const store::ConflictError& conflict) {
      Conflicted(conflict, rowid, "Delete");
      return;
    }
    ++counts_["delete"];
    const auto stored = model_.find(rowid);
    ASSERT_NE(stored, model_.end()) << "a delete of an entry deleted elsewhere succeeded";
    EXPECT_EQ(stored->second, before) << "a delete removed an entry another program had changed";
    LeftBehind(before);
    model_.erase(stored);
    // As the Delete command does, move to the first entry.
    if (book_->cursor.RecordCount() > 0) book_->cursor.MoveFirst();
  }

  // A conflict is right only where another program changed or removed that very entry since the
  // cursor last read it; nothing may have been written.
  void Conflicted(const store::ConflictError& conflict, std::int64_t rowid, const char* what) {
    ++conflicts_;
    EXPECT_TRUE(touched_elsewhere_.contains(rowid))
        << what << " reported a conflict on an entry nobody else wrote: " << conflict.what();
    if (!model_.contains(rowid)) {
      EXPECT_EQ(conflict.kind(), store::ErrorKind::Gone) << conflict.what();
    } else {
      EXPECT_EQ(conflict.kind(), store::ErrorKind::Conflict) << conflict.what();
      ASSERT_TRUE(conflict.stored().has_value());
      const Entry& stored = model_.at(rowid);
      EXPECT_EQ(*conflict.stored(), stored);
    }
  }

  std::optional<std::int64_t> CurrentOrNone() const {
    try {
      if (!book_->cursor.Eof()) return book_->cursor.CurrentRowId();
    } catch (const store::StoreError&) {
      // On an entry just deleted.
    }
    return std::nullopt;
  }

  void Refresh() {
    ++counts_["refresh"];
    const std::optional<std::int64_t> current = CurrentOrNone();
    // A new entry begun and not stored is discarded by the re-read; it has no row identity.
    const bool pending = Uniform() < 0.2;
    if (pending) book_->cursor.AddNew();
    const bool reread = stale_;
    book_->cursor.Requery();
    stale_ = false;
    touched_elsewhere_.clear();
    if (reread) dead_bytes_ = 0;
    // Requery keeps the current entry when it still exists, otherwise the first, or the end.
    if (model_.empty()) {
      EXPECT_TRUE(book_->cursor.Eof());
    } else if (!pending && current && model_.contains(*current)) {
      EXPECT_EQ(book_->cursor.CurrentRowId(), *current);
    } else {
      EXPECT_EQ(book_->cursor.CurrentRowId(), model_.begin()->first);
    }
    EXPECT_FALSE(book_->cursor.IsPendingNew());
  }

  void Move() {
    ++counts_["move"];
    try {
      switch (Below(4)) {
        case 0:
          book_->cursor.MoveNext();
          break;
        case 1:
          book_->cursor.MovePrevious();
          break;
        case 2:
          book_->cursor.MoveLast();
          break;
        default:
          book_->cursor.MoveFirst();
          break;
      }
    } catch (const store::StoreError&) {
      // Moves past either end or on an empty table fail; their cases are tested elsewhere.
    }
  }

  void WriteElsewhere() {
    ++counts_["write by another program"];
    stale_ = true;
    const double roll = Uniform();
    if (model_.empty() || roll < 0.35) {
      // Sometimes into a gap below the highest row identity, where an entry was deleted.
      std::int64_t rowid = model_.empty() ? 1 : model_.rbegin()->first + 1;
      if (!model_.empty() && Uniform() < 0.3) {
        const std::int64_t low =
            static_cast<std::int64_t>(Below(static_cast<std::size_t>(model_.rbegin()->first))) + 1;
        if (!model_.contains(low)) rowid = low;
      }
      const Entry e = RandomEntry();
      ExecSql(file_, "INSERT INTO PHON(ID, Name, phon, ADDERSS) VALUES(" + std::to_string(rowid) +
                         ", " + HexLiteral(e.name) + ", " + HexLiteral(e.phone) + ", " +
                         HexLiteral(e.address) + ")");
      model_[rowid] = e;
      touched_elsewhere_.insert(rowid);
      return;
    }
    // Half of the time the entry the cursor stands on, as when two users look at the same entry.
    auto it = model_.begin();
    const std::optional<std::int64_t> current = CurrentOrNone();
    if (current && model_.contains(*current) && Uniform() < 0.5) {
      it = model_.find(*current);
    } else {
      std::advance(it, static_cast<std::ptrdiff_t>(Below(model_.size())));
    }
    const std::int64_t rowid = it->first;
    touched_elsewhere_.insert(rowid);
    if (roll < 0.7) {
      const std::size_t f = Below(3);
      const auto value = RandomText();
      ExecSql(file_, "UPDATE PHON SET \"" + std::string(kFieldNames[f]) +
                         "\" = " + HexLiteral(value) + " WHERE ID = " + std::to_string(rowid));
      FieldOf(it->second, f) = value;
    } else {
      ExecSql(file_, "DELETE FROM PHON WHERE ID = " + std::to_string(rowid));
      model_.erase(it);
    }
  }

  // Whether `entries` are those of `expected`, in order. The entries seen are views, compared as
  // they are read instead of copied: under a thread checker every copied byte costs.
  template <typename Read, typename Equal = std::equal_to<>>
  static bool SameEntries(const std::vector<EntryView>& expected, Read&& read, Equal equal = {}) {
    std::size_t seen = 0;
    bool same = true;
    read([&](const EntryView& entry) {
      same = same && seen < expected.size() && equal(entry, expected[seen]);
      ++seen;
    });
    return same && seen == expected.size();
  }

  void Check() {
    std::vector<EntryView> expected;
    for (const auto& [rowid, entry] : model_) expected.push_back(entry.View());
    // The file's entries, as views of the model where the file holds them, else a copy of the
    // file's, for the cursor to be compared with.
    std::vector<EntryView> stored = expected;
    std::vector<Entry> storedCopy;
    const auto unwatched = [](const EntryView& a, const EntryView& b) {
      return SameUnwatched(a, b);
    };
    if (!SameEntries(
            expected, [&](auto visit) { VisitPhoneBook(file_, visit); }, unwatched)) {
      ++failures_;
      ADD_FAILURE() << "the file does not hold what the acknowledged writes imply";
      storedCopy = ReadPhoneBook(file_);
      stored.clear();
      for (const Entry& e : storedCopy) stored.push_back(e.View());
    }
    if (stale_) return;
    ++checks_;
    // The walk moves the cursor; put it back on its entry afterwards.
    const std::optional<std::int64_t> current = CurrentOrNone();
    // A walk starts with MoveFirst, which compacts the snapshot once it is worth it: once the
    // bytes left behind exceed 1 MB and a third of the buffer (live + left behind), with room to
    // spare for the fields' length headers, a compaction has certainly run since the last one
    // counted here.
    const std::size_t live = [&] {
      std::size_t bytes = 0;
      for (const auto& [rowid, entry] : model_) bytes += EntryBytes(entry);
      return bytes;
    }();
    if (dead_bytes_ > 3 * (1u << 19) + live / 2 + (1u << 17)) {
      ++guaranteed_compactions_;
      dead_bytes_ = 0;
    }
    if (!SameEntries(stored, [&](auto visit) { VisitWalk(book_->cursor, visit); })) {
      ++failures_;
      ADD_FAILURE() << "the cursor's entries differ from the file's";
    }
    // And each entry under its row identity.
    std::vector<std::int64_t> rowids, expectedRowids;
    for (const auto& [rowid, entry] : model_) expectedRowids.push_back(rowid);
    if (book_->cursor.RecordCount() > 0) {
      book_->cursor.MoveFirst();
      for (; !book_->cursor.Eof(); book_->cursor.MoveNext()) {
        rowids.push_back(book_->cursor.CurrentRowId());
      }
    }
    if (rowids != expectedRowids) {
      ++failures_;
      ADD_FAILURE() << "the cursor's row identities differ from the file's";
    }
    if (current && model_.contains(*current)) {
      book_->cursor.MoveFirst();
      while (book_->cursor.CurrentRowId() != *current) book_->cursor.MoveNext();
    }
  }

  fs::path file_;
  std::mt19937 random_;
  std::unique_ptr<Book> book_;
  std::map<std::int64_t, Entry> model_;
  std::set<std::int64_t> touched_elsewhere_;
  std::map<std::string, int> counts_;
  bool stale_ = false;
  double big_ = 0;
  std::size_t dead_bytes_ = 0;
  int checks_ = 0;
  int conflicts_ = 0;
  int failures_ = 0;
  int guaranteed_compactions_ = 0;
};

TEST(RandomOperations, KeepTheCursorEqualToTheFile) {
  TempDir dir;
  RandomRun run(dir / "db1.mdb", 7031);
  // First the cursor alone, with large texts so that edits leave enough behind to compact; then
  // with another program writing between the cursor's steps.
  run.Run(1500, 0.06, 0.0);
  run.Run(1500, 0.005, 0.12);
  std::cout << "FIGURE random-operations: 3000 steps (";
  for (const auto& [what, count] : run.counts()) std::cout << what << " " << count << ", ";
  std::cout << run.conflicts() << " conflicts), " << run.checks()
            << " cursor-equals-file checks, at least " << run.guaranteed_compactions()
            << " compactions\n";
  EXPECT_GT(run.guaranteed_compactions(), 0) << "the run never left enough behind to compact";
  EXPECT_GT(run.conflicts(), 0) << "the run never met another program's change";
}

}  // namespace
}  // namespace qalvenor::testing
