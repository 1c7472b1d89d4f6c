// Texts of every kind stored and read back through the store byte for byte, and never rewritten
// by an edit of another field.
#include <iostream>

#include "tests/store/book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using qalvenor::Value;

// A missing `text` stands for null, which the tests keep apart from the empty text; `what` names
// the sample in failure messages.
struct Sample {
  const char* what;
  std::optional<std::string> text;
};

// The lengths matter for some samples. The embedded NUL text is given as 13 bytes so that its last
// NUL counts too, and the 40,000 letters are followed by a two-byte one that would go missing if
// the text were cut short.
std::vector<Sample> Corpus() {
  return {
      {"Arabic with diacritics and tatweel", "مُحَمَّدٌ عــــلي الحَسَن"},
      {"mixed Arabic and Latin", "Ahmed أحمد Al-Farsi الفارسي 0555-123"},
      {"bidirectional marks",
       "\u200F\u0633\u200E123\u200F \u202Babc\u202C \u2067\u0645\u2069 \u061C"},
      {"emoji", "📞 👩‍👩‍👧 🇸🇦 ☎️"},
      {"combining marks", "e\u0301 a\u0308\u0304 \u0627\u0653 \u0628\u0651\u064E"},
      {"quotes", "O'Brien \"quoted\" `back` ‘single’ «guillemets»"},
      {"percent, underscore and backslash", "100% _under_score_ C:\\path\\ \\% \\_ %%"},
      {"SQL fragments", "'); DROP TABLE PHON; -- \" OR 1=1 -- ?1 :name @x $y /* */ ;"},
      {"the empty text", ""},
      {"null", std::nullopt},
      {"white space only", " \t\r\n "},
      {"an embedded NUL", std::string("before\0after\0", 13)},
      {"invalid UTF-8", "\xff\xfe \xc3\x28 \xed\xa0\x80 \xc0\xaf \xf8\x88\x80\x80\x80 \x80"},
      {"a text longer than 32767 bytes", std::string(40000, 'w') + "ي"},
      {"a 1 MB text",
       [] {
         // Each piece is 7 bytes, so the loop overshoots to 1,048,579 and the resize takes off 3.
         // What is left of the last piece is two whole letters, so the text remains valid UTF-8.
         std::string big;
         while (big.size() < (1u << 20)) big += "سطر ";
         big.resize(1u << 20);
         return big;
       }()},
  };
}

// How the file holds a field: its storage class and its bytes in hexadecimal.
std::vector<Row> StoredForm(const fs::path& file) {
  // The columns come in pairs, type then bytes. The type is needed because hex gives an empty
  // string for a null and for an empty text alike. Ordering by rowid lets two readings be compared
  // row by row.
  return QueryRows(file,
                   "SELECT typeof(Name), hex(Name), typeof(phon), hex(phon), typeof(ADDERSS), "
                   "hex(ADDERSS) FROM PHON ORDER BY rowid");
}

TEST(Values, AreStoredAndReadBackByteForByte) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreatePhoneBook(file, {});
  const std::vector<Sample> corpus = Corpus();
  std::vector<Entry> expected;
  {
    // The block closes this Book before the file is read by other means and opened again, so the
    // later checks do not rest on what this cursor holds.
    Book book(file);
    const Fields fields = {"Name", "phon", "ADDERSS"};
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      SCOPED_TRACE(corpus[i].what);
      // Each text goes into each field in turn, beside two of its neighbours.
      const auto& a = corpus[i].text;
      // The remainder wraps round at the end: with 15 samples, entry 14 takes samples 14, 0 and 1.
      // Every sample thus lands once in each field, making 45 fields.
      const auto& b = corpus[(i + 1) % corpus.size()].text;
      const auto& c = corpus[(i + 2) % corpus.size()].text;
      auto view = [](const std::optional<std::string>& t) -> Value {
        return t ? Value(*t) : std::nullopt;
      };
      const Values values = {view(a), view(b), view(c)};
      book.cursor.AddNew(fields, values);
      expected.push_back({a, b, c});
      EXPECT_EQ(Current(book.cursor), expected.back()) << "as the cursor holds it after AddNew";
    }
    EXPECT_EQ(Walk(book.cursor), expected);
  }
  EXPECT_EQ(ReadPhoneBook(file), expected) << "as another program reads the file";
  Book reopened(file);
  EXPECT_EQ(Walk(reopened.cursor), expected) << "as the store reads the file again";
  for (const Row& row : StoredForm(file)) {
    for (std::size_t f = 0; f < row.size(); f += 2) {
      // The even columns are the types. Even the samples with a NUL or invalid UTF-8 must be
      // stored as text, not as a blob.
      EXPECT_TRUE(row[f] == "text" || row[f] == "null") << *row[f];
    }
  }
  std::cout << "FIGURE values-round-trip: " << corpus.size() << " texts, " << 3 * corpus.size()
            << " fields stored and read back, " << (::testing::Test::HasFailure() ? "SOME" : "0")
            << " changed\n";
}

// An edit writes the field it names and nothing else: the other fields keep their bytes and their
// storage class, whatever another tool stored there.
TEST(Values, AreNeverRewrittenByAnEditOfAnotherField) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  std::vector<Entry> entries;
  // The samples sit in the two fields that the edits leave alone, around a phone that gets
  // replaced.
  for (const Sample& s : Corpus()) entries.push_back({s.text, "phone", s.text});
  CreatePhoneBook(file, entries);
  // Blobs and numbers are values that the samples cannot supply. They make 17 rows with the 15
  // samples.
  ExecSql(file,
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(x'd985d8ad00ff', 'phone', 12345);"
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(3.25, 'phone', x'')");
  // Taken before the store opens the file, so a change made by merely opening it would show up
  // too.
  const std::vector<Row> before = StoredForm(file);
  const std::size_t count = before.size();

  Book book(file);
  const Fields phone = {"phon"};
  book.cursor.MoveFirst();
  int edits = 0;
  while (!book.cursor.Eof()) {
    // Each row gets its own number, so the check at the end can tell whether an edit landed on the
    // wrong row.
    const std::string number = "0100-" + std::to_string(edits++);
    const Values values = {number};
    book.cursor.Update(phone, values);
    book.cursor.MoveNext();
  }
  // The cursor has to visit each row exactly once; an edit that made it skip or repeat a row would
  // change the count.
  ASSERT_EQ(static_cast<std::size_t>(edits), count);

  const std::vector<Row> after = StoredForm(file);
  ASSERT_EQ(after.size(), count);
  int kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // Type and bytes are both compared, as equal bytes alone would not tell a blob from a text.
    // Columns 2 and 3 are left out because they belong to the edited phone.
    EXPECT_EQ(after[i][0], before[i][0]);
    EXPECT_EQ(after[i][1], before[i][1]);
    EXPECT_EQ(after[i][4], before[i][4]);
    EXPECT_EQ(after[i][5], before[i][5]);
    kept += (after[i][1] == before[i][1]) + (after[i][5] == before[i][5]);
  }
  const std::vector<Entry> stored = ReadPhoneBook(file);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(stored[i].phone, "0100-" + std::to_string(i));
  }
  // The cursor that made the edits must agree with a separate reading of the file, for the blob
  // and number rows as well.
  EXPECT_EQ(Walk(book.cursor), stored);
  std::cout << "FIGURE values-kept-through-edits: " << edits << " edits of phon, " << kept << " of "
            << 2 * count << " other fields kept byte for byte with their storage class\n";
}

}  // namespace
}  // namespace qalvenor::testing
