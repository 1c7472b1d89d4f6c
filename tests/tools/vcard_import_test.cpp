/*
 * Writes vCard text to a file, imports it into a phone book that does not exist yet and checks
 * either the entries read back or the error text. Good input shows how names, phones and addresses
 * are picked, decoded and joined; bad input must be refused with the line at fault and leave no
 * target behind. The expected line numbers are counted by hand from the text, so adding a line to
 * a case means changing its message too. The last test puts a limit on the time that one long
 * encoded value may take.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/vcard_format.h"

namespace qalvenor::testing {
namespace {

// Marks a property that the card lacks, as opposed to one that is present but empty, which gives
// empty text.
const std::optional<std::string> kNull;

// Needed because std::string's own repeat constructor takes a single char, while the character
// sequence repeated here has several bytes.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The target must not exist beforehand, so that a refused import can be checked for leaving none.
// Use a new directory for each call.
ToolResult Import(const TempDir& dir, const std::string& vcf) {
  WriteFile(dir / "in.vcf", vcf);
  return RunTool({"import", (dir / "in.vcf").string(), (dir / "db1.mdb").string()});
}

// `what` labels the case in a failure message; `expected` lists the entries in the order of their
// cards.
struct VCardCase {
  const char* what;
  std::string vcf;
  std::vector<Entry> expected;
};

TEST(VCardImport, ReadsTheFirstNamePhoneAndAddressOfEachCard) {
  // Some results worth tracing: empty ADR parts are dropped and the rest joined with an Arabic
  // comma, so seven parts with three empty give four. In the folding case the bytes D9 and 8A
  // stand on two lines and form one letter only after the line break and the tab are removed, so
  // unfolding has to come before decoding. In the TSCII case 5,000 bytes grow to 60,000.
  const VCardCase cases[] = {
      {"vCard 3.0 with a structured address",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:القحطاني;محمد;;;\r\nFN:محمد القحطاني\r\n"
       "TEL;TYPE=CELL:+966 55 123 4567\r\nADR;TYPE=HOME:;;شارع التحلية;الرياض;;12211;السعودية\r\n"
       "END:VCARD\r\n",
       {{"محمد القحطاني", "+966 55 123 4567", "شارع التحلية، الرياض، 12211، السعودية"}}},
      {"vCard 4.0, a tel: URI, LF line ends, a byte-order mark",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\nVERSION:4.0\nFN:Sara\nTEL;VALUE=uri;TYPE=cell:tel:+962-79-555\nEND:VCARD\n",
       {{"Sara", "+962-79-555", kNull}}},
      {"the first FN and ADR count, every TEL, groups and case do not matter",
       "begin:vcard\r\nversion:3.0\r\nitem1.fn:الأول\r\nFN:الثاني\r\nitem2.TEL:111\r\nTEL:222\r\n"
       "ADR:;;a;;;;\r\nADR:;;b;;;;\r\nend:vcard\r\n",
       {{"الأول", "111 / 222", "a"}}},
      {"folded lines, even inside a UTF-8 sequence",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:عبد ا\r\n لرحمن \xD9\r\n\t\x8A\r\nEND:VCARD\r\n",
       {{"عبد الرحمن ي", kNull, kNull}}},
      {"backslash escapes",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:a\\,b\\;c\\\\d\\ne\\Nf\r\nADR:;;1\\; 2\\, "
       "3;;;;\r\nEND:VCARD\r\n",
       {{"a,b;c\\d\ne\nf", kNull, "1; 2, 3"}}},
      {"quoted-printable with a soft line break, in UTF-8 and in windows-1256",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D9=85=D8=AD=\r\n"
       "=D9=85=D8=AF\r\nTEL;CELL:0501\r\nADR;HOME;CHARSET=windows-1256;QUOTED-PRINTABLE:;;=C7=E1="
       "D1="
       "\r\n=ED=C7=D6;;;;\r\nEND:VCARD\r\n",
       {{"محمد", "0501", "الرياض"}}},
      {"missing properties are null, an empty one is empty text, and several cards in order",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nEND:VCARD\r\n\r\nBEGIN:VCARD\r\nVERSION:3.0\r\n"
       "TEL:5\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nFN;X-QALVENOR-NULL=TRUE:\r\nEND:"
       "VCARD\r\n",
       {{"", kNull, kNull}, {kNull, "5", kNull}, {kNull, kNull, kNull}}},
      {"TSCII, a byte of which stands for four characters (12 bytes of UTF-8)",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=TSCII:" + std::string(5000, '\x82') +
           "\r\nEND:VCARD\r\n",
       {{Repeated("\xE0\xAE\xB8\xE0\xAF\x8D\xE0\xAE\xB0\xE0\xAF\x80", 5000), kNull, kNull}}},
      {"a long PHOTO is passed over, folded or not",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nPHOTO;ENCODING=b:" + std::string(3 << 20, 'A') +
           "\r\n " + std::string(1000, 'B') + "\r\nTEL:1\r\nEND:VCARD\r\n",
       {{"x", "1", kNull}}},
  };
  for (const VCardCase& c : cases) {
    TempDir dir;
    const ToolResult result = Import(dir, c.vcf);
    // Stops the test on a failed import, as there may then be no phone book to read.
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"), c.expected) << c.what;
  }
}

TEST(VCardImport, PassesOverCardsWithoutNamePhoneOrAddressAndSaysWhere) {
  TempDir dir;
  const ToolResult result =
      Import(dir,
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:هند\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:a@example.org\r\nEND:VCARD\r\n"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:x\r\nEND:VCARD\r\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"), (std::vector<Entry>{{"هند", kNull, kNull}}));
  EXPECT_NE(result.out.find("Added 1 entry"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Passed over 2 cards without FN, N, TEL or ADR (line 5, line 9)"),
            std::string::npos)
      << result.out;
}

TEST(VCardImport, RefusesBadFilesAndLeavesNoTarget) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  // Strings with NUL bytes are built with an explicit length (20 and 10), as they would otherwise
  // be cut at the first NUL. The size cases lie just past their limits or add up to more: the two
  // TEL values are 9 MiB each, allowed alone but 18 MiB together, and a name of 70,000 characters
  // exceeds 65,536.
  const std::pair<std::string, const char*> cases[] = {
      {"hello\r\n", "is not a vCard file: line 1 is not BEGIN:VCARD"},
      {"", "is empty"},
      {"\r\n\r\n", "holds no vCard"},
      {head + "FN:x\r\n", "line 1, begins a card that never ends"},
      {head + "FN:x\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", "line 4, begins a card inside another card"},
      {head + "FN:x\r\nEND:VCARD\r\nFN:y\r\n", "line 5, stands outside a card"},
      {"BEGIN:VCARD\r\nVERSION:5.0\r\nEND:VCARD\r\n", "line 2, gives vCard version 5.0"},
      {head + "FN x\r\nEND:VCARD\r\n", "line 3, is not a vCard line"},
      {head + "FN:\xE3\xCD\r\nEND:VCARD\r\n", "line 3, is not UTF-8 text"},
      {head + "FN:x\r\nTEL:05" + std::string(1, '\0') + "1\r\nEND:VCARD\r\n",
       "line 4, holds a NUL byte (0x00) in its TEL"},
      {head + "FN;ENCODING=QUOTED-PRINTABLE:a=00b\r\nEND:VCARD\r\n",
       "line 3, holds a NUL byte (0x00) in its FN"},
      {head + "FN;CHARSET=NO-SUCH-SET:x\r\nEND:VCARD\r\n",
       "line 3, the character set 'NO-SUCH-SET'"},
      {head + "FN;ENCODING=b:2LHYrQ==\r\nEND:VCARD\r\n", "line 3, holds a base64-encoded FN"},
      {std::string("\0\1\0\0Standard Jet DB\0", 20), "is an Access-format file, not a vCard file"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "is not a vCard file"},
      {head + "FN:" + std::string(tools::kVCardFieldLimit + 1, 'x') + "\r\nEND:VCARD\r\n",
       "line 3, holds a FN longer than 16 MiB"},
      {head + "TEL:" + std::string(9 << 20, '1') + "\r\nTEL:" + std::string(9 << 20, '2') +
           "\r\nEND:VCARD\r\n",
       "line 4, gives TEL values of more than 16 MiB in one card"},
      {head + "X-" + std::string(70000, 'P') + ":x\r\nEND:VCARD\r\n",
       "line 3, has a name and parameters longer than 64 KiB"},
  };
  for (const auto& [vcf, says] : cases) {
    TempDir dir;
    const ToolResult result = Import(dir, vcf);
    EXPECT_EQ(result.status, 1) << says;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    // Holds also where valid lines come before the bad one, so a refusal halfway through the file
    // must leave nothing either.
    EXPECT_FALSE(std::filesystem::exists(dir / "db1.mdb")) << says;
  }
}

// Many soft line breaks in one value once took quadratic time (200,000 of them: about 20 s).
TEST(VCardImport, JoinsQuotedPrintableSoftLineBreaksInLinearTime) {
  TempDir dir;
  std::string vcf = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:";
  // Each line holds one encoded A and a soft break, so the whole makes a single value of 400,001
  // characters. At quadratic cost, twice the count named above would take about four times as
  // long, some 80 s, far over the limit below.
  for (int i = 0; i < 400'000; ++i) vcf += "=41=\r\n";
  vcf += "B\r\nEND:VCARD\r\n";
  const auto start = std::chrono::steady_clock::now();
  const ToolResult result = Import(dir, vcf);
  // The time covers writing the file and the whole import, so the limit is kept loose enough for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"),
            (std::vector<Entry>{{std::string(400'000, 'A') + "B", kNull, kNull}}));
}

}  // namespace
}  // namespace qalvenor::testing
