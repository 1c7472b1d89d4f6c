// Contacts as phones and mail programs export them, written here from their published formats:
// several phone numbers, the preferred one marked; names in parts; the exports' own CSV headers;
// other separators and encodings; entries that are there already.

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/vcard_format.h"

namespace qalvenor::testing {
namespace {

// Byte strings laid out like real exports are written to a temporary folder, imported with
// RunImport, and the resulting phone book is compared entry by entry with what was expected;
// phrases of the tool's report are then looked for. The helpers build those strings and the
// constants below hold them. The constants are filled at start-up in the order they are defined,
// so a header must stand above the file built from it. One test calls the readers directly with
// its own sink. kNull is a field without a value, which the expected entries keep apart from an
// empty text.
const std::optional<std::string> kNull;

// The text in another encoding, through iconv.
std::string Encoded(const std::string& utf8, const char* charset) {
  // iconv_open takes the target encoding first and the source second, so this converts from UTF-8.
  const iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  // Four bytes for each input byte, with 16 to spare for a byte-order mark that some encodings put
  // in front, so even an empty text has room for one.
  std::string out(utf8.size() * 4 + 16, '\0');
  // iconv wants a pointer to non-const input, though it reads the text and moves the pointer
  // without changing the bytes.
  char* in = const_cast<char*>(utf8.data());
  std::size_t left = utf8.size();
  char* to = out.data();
  std::size_t room = out.size();
  // The call moves `in` and `to` forward and lowers `left` and `room` as it goes. A character that
  // the target encoding lacks makes it return -1, so a test text must be expressible in its
  // charset.
  EXPECT_NE(iconv(cd, &in, &left, &to, &room), static_cast<std::size_t>(-1)) << charset;
  iconv_close(cd);
  // `room` is now what was left unused, so the difference is what was written. "Name" to UTF-16LE
  // starts with 4 * 4 + 16 = 32 bytes, ends with 24 unused and is cut to 8. Without this the file
  // would end in zero bytes.
  out.resize(out.size() - room);
  return out;
}

// Encodes each byte, plain ASCII included, and adds no soft line breaks: "A" becomes "=41" and the
// letter "أ", two bytes in UTF-8, becomes "=D8=A3". A semicolon passed in would be encoded too, so
// callers encode each part of a name or address on its own and put the separators between the
// results.
std::string QuotedPrintable(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // char may be signed. The byte D8 would then be -40, and shifting it would give a negative
    // index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    out += '=';
    // The high four bits come first: D8 gives kHex[13], 'D', and then kHex[8], '8'.
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// A CSV file of these columns, each row giving only the columns it names; Outlook quotes every
// field, Google only those that need it.
using Row = std::map<std::string, std::string>;
// Columns come out in header order, whatever the order in the row. A row key that is not in the
// header is dropped without a word, so the names must match it exactly. The header itself is
// written as it stands, without quotes, so a column name must not hold a comma, a quote or a line
// break.
std::string Csv(const std::vector<std::string>& header, const std::vector<Row>& rows,
                bool quoteAll) {
  // Quotes a text if asked to for every field, or if a comma, quote or line break in it would
  // otherwise end the field or the row early. An inner quote is doubled: a"b becomes "a""b". The
  // Arabic comma is not a separator and forces no quotes.
  const auto field = [&](const std::string& text) {
    if (!quoteAll && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? "\"\"" : std::string(1, c);
    return quoted + "\"";
  };
  std::string csv;
  for (std::size_t i = 0; i < header.size(); ++i) csv += (i ? "," : "") + header[i];
  csv += "\r\n";
  // Each row gets as many fields as the header has columns. With the columns First and Last, a row
  // that gives Last as Ali comes out as ",Ali".
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      const auto found = row.find(header[i]);
      csv += i ? "," : "";
      // How a missing column is written matters to the tests. Without quoteAll it is a bare empty
      // field, which the expected entries show as kNull; with quoteAll it is a pair of quotes,
      // which they show as an empty text. That is why the Outlook contact "Clinic" expects "" as
      // its address, while the Google company expects kNull.
      csv += found == row.end() ? (quoteAll ? "\"\"" : "") : field(found->second);
    }
    csv += "\r\n";
  }
  return csv;
}

// The older layout has a whole "Name" beside its parts, and says "Type" where the newer one says
// "Label". The tool must recognise it from these names, as the report is expected to speak of the
// older header row.
const std::vector<std::string> kGoogleOldHeader = {"Name",
                                                   "Given Name",
                                                   "Additional Name",
                                                   "Family Name",
                                                   "Yomi Name",
                                                   "Given Name Yomi",
                                                   "Additional Name Yomi",
                                                   "Family Name Yomi",
                                                   "Name Prefix",
                                                   "Name Suffix",
                                                   "Initials",
                                                   "Nickname",
                                                   "Short Name",
                                                   "Maiden Name",
                                                   "Birthday",
                                                   "Gender",
                                                   "Location",
                                                   "Billing Information",
                                                   "Directory Server",
                                                   "Mileage",
                                                   "Occupation",
                                                   "Hobby",
                                                   "Sensitivity",
                                                   "Priority",
                                                   "Subject",
                                                   "Notes",
                                                   "Language",
                                                   "Photo",
                                                   "Group Membership",
                                                   "E-mail 1 - Type",
                                                   "E-mail 1 - Value",
                                                   "Phone 1 - Type",
                                                   "Phone 1 - Value",
                                                   "Phone 2 - Type",
                                                   "Phone 2 - Value",
                                                   "Address 1 - Type",
                                                   "Address 1 - Formatted",
                                                   "Address 1 - Street",
                                                   "Address 1 - City",
                                                   "Address 1 - PO Box",
                                                   "Address 1 - Region",
                                                   "Address 1 - Postal Code",
                                                   "Address 1 - Country",
                                                   "Address 1 - Extended Address"};

// There is no column with the whole name here, so a name has to be put together from first, middle
// and last. "Organization Name" stands in where a contact has none of these.
const std::vector<std::string> kGoogleHeader = {"First Name",
                                                "Middle Name",
                                                "Last Name",
                                                "Phonetic First Name",
                                                "Phonetic Middle Name",
                                                "Phonetic Last Name",
                                                "Name Prefix",
                                                "Name Suffix",
                                                "Nickname",
                                                "File As",
                                                "Organization Name",
                                                "Organization Title",
                                                "Organization Department",
                                                "Birthday",
                                                "Notes",
                                                "Photo",
                                                "Labels",
                                                "E-mail 1 - Label",
                                                "E-mail 1 - Value",
                                                "Phone 1 - Label",
                                                "Phone 1 - Value",
                                                "Phone 2 - Label",
                                                "Phone 2 - Value",
                                                "Address 1 - Label",
                                                "Address 1 - Formatted",
                                                "Address 1 - Street",
                                                "Address 1 - City",
                                                "Address 1 - PO Box",
                                                "Address 1 - Region",
                                                "Address 1 - Postal Code",
                                                "Address 1 - Country",
                                                "Address 1 - Extended Address"};

// The phone columns run Business, Home, Mobile, Primary, but the stored order is expected to
// differ: primary, then mobile, business and home. A case that fails on the order of numbers is
// therefore about the importer's ranking and not about this list.
const std::vector<std::string> kOutlookHeader = {"Title",
                                                 "First Name",
                                                 "Middle Name",
                                                 "Last Name",
                                                 "Suffix",
                                                 "Company",
                                                 "Department",
                                                 "Job Title",
                                                 "Business Street",
                                                 "Business Street 2",
                                                 "Business Street 3",
                                                 "Business City",
                                                 "Business State",
                                                 "Business Postal Code",
                                                 "Business Country/Region",
                                                 "Home Street",
                                                 "Home Street 2",
                                                 "Home Street 3",
                                                 "Home City",
                                                 "Home State",
                                                 "Home Postal Code",
                                                 "Home Country/Region",
                                                 "Other Street",
                                                 "Other Street 2",
                                                 "Other Street 3",
                                                 "Other City",
                                                 "Other State",
                                                 "Other Postal Code",
                                                 "Other Country/Region",
                                                 "Assistant's Phone",
                                                 "Business Fax",
                                                 "Business Phone",
                                                 "Business Phone 2",
                                                 "Callback",
                                                 "Car Phone",
                                                 "Company Main Phone",
                                                 "Home Fax",
                                                 "Home Phone",
                                                 "Home Phone 2",
                                                 "ISDN",
                                                 "Mobile Phone",
                                                 "Other Fax",
                                                 "Other Phone",
                                                 "Pager",
                                                 "Primary Phone",
                                                 "Radio Phone",
                                                 "TTY/TDD Phone",
                                                 "Telex",
                                                 "E-mail Address",
                                                 "E-mail Type",
                                                 "E-mail Display Name",
                                                 "Notes"};

// The first contact has two numbers in one field, split by " ::: ", and a starred type on Phone 2,
// so the number of Phone 2 is expected in front of both. The star in "Group Membership" marks no
// phone. The address is given both formatted and in parts, and the parts win. The second contact
// has no "Name", so "Sara Haddad" comes from its parts, and its single number keeps it out of the
// count of contacts with several.
const std::string kGoogleOld =
    Csv(kGoogleOldHeader,
        {{{"Name", "محمد القحطاني"},
          {"Given Name", "محمد"},
          {"Family Name", "القحطاني"},
          {"Group Membership", "* myContacts"},
          {"Phone 1 - Type", "Mobile"},
          {"Phone 1 - Value", "+966 55 123 4567 ::: +966 50 111 2222"},
          {"Phone 2 - Type", "* Home"},
          {"Phone 2 - Value", "011 465 0000"},
          {"Address 1 - Type", "Home"},
          {"Address 1 - Formatted", "شارع التحلية\nالرياض 12211\nالسعودية"},
          {"Address 1 - Street", "شارع التحلية"},
          {"Address 1 - City", "الرياض"},
          {"Address 1 - Postal Code", "12211"},
          {"Address 1 - Country", "السعودية"}},
         {{"Given Name", "Sara"},
          {"Family Name", "Haddad"},
          {"Phone 1 - Type", "Mobile"},
          {"Phone 1 - Value", "+962 79 555 0101"},
          {"Address 1 - Street", "12 Rainbow St"},
          {"Address 1 - City", "Amman"},
          {"Address 1 - Country", "Jordan"}}},
        false);

// No phone label is starred, so the three numbers keep the order of their columns. The address is
// given in its formatted form alone, and is expected with its line break kept; Csv quotes that
// field because of the break. A second case reads the same bytes with --phone-column and expects
// just the number of Phone 2.
const std::string kGoogle = Csv(kGoogleHeader,
                                {{{"First Name", "أحمد"},
                                  {"Middle Name", "علي"},
                                  {"Last Name", "الشمري"},
                                  {"Labels", "* myContacts"},
                                  {"Phone 1 - Label", "Mobile"},
                                  {"Phone 1 - Value", "+966 55 123 4567 ::: +966 50 111 2222"},
                                  {"Phone 2 - Label", "Work"},
                                  {"Phone 2 - Value", "011 222 3333"},
                                  {"Address 1 - Formatted", "حي النخيل\nالرياض"}}},
                                false);

// The fax number of the first contact must not turn up among the phones. The address columns left
// empty between street, city and country must leave no stray commas. The second contact has no
// home address, so the business one is used, and its primary number goes before the mobile one
// although the mobile column comes first.
const std::string kOutlook = Csv(kOutlookHeader,
                                 {{{"First Name", "أحمد"},
                                   {"Middle Name", "علي"},
                                   {"Last Name", "الشمري"},
                                   {"Business Phone", "011 477 1234"},
                                   {"Business Fax", "011 477 1235"},
                                   {"Home Phone", "011 455 9876"},
                                   {"Mobile Phone", "+966 55 123 4567"},
                                   {"Home Street", "شارع العليا"},
                                   {"Home City", "الرياض"},
                                   {"Home Country/Region", "السعودية"}},
                                  {{"First Name", "John"},
                                   {"Last Name", "Smith"},
                                   {"Mobile Phone", "+1 206 555 0199"},
                                   {"Primary Phone", "+1 206 555 0100"},
                                   {"Business Street", "1 Main St"},
                                   {"Business City", "Seattle"},
                                   {"Business State", "WA"}}},
                                 true);

// Version 2.1 writes parameters bare, as in TEL;WORK;PREF, without "type=". PREF is on the third
// number, which is therefore expected first, with the other two following in file order. The two
// empty parts at the start of ADR come before the street and must be skipped. The second card
// marks none of its numbers, so 0501 stays ahead of 0502 and one contact, not two, is reported as
// reordered.
const std::string kAndroid =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
    QuotedPrintable("الشمري") + ";" + QuotedPrintable("أحمد") +
    ";;;\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + QuotedPrintable("أحمد الشمري") +
    "\r\nTEL;CELL:+966551234567\r\nTEL;HOME:0114650000\r\nTEL;WORK;PREF:0114771234\r\n"
    "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;" +
    QuotedPrintable("شارع الملك فهد") + ";" + QuotedPrintable("الدمام") +
    ";;;\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;Omar;;;\r\nFN:Omar\r\nTEL;CELL:0501\r\nTEL;HOME:0502\r\n"
    "END:VCARD\r\n";

const std::string kIPhone =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\n"
    "N:الزهراني;فاطمة;;;\r\nFN:فاطمة الزهراني\r\n"
    "item1.TEL;type=CELL;type=VOICE:+966 50 000 1111\r\n"
    "item2.TEL;type=IPHONE;type=CELL;type=VOICE;type=pref:+966 55 222 3333\r\n"
    "item2.X-ABLabel:_$!<Mobile>!$_\r\n"
    "item3.ADR;type=HOME;type=pref:;;شارع الأمير سلطان;جدة;;23433;السعودية\r\n"
    "item3.X-ABADR:sa\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nasser;Hind;;;\r\nFN:Hind Nasser\r\n"
    "TEL;type=HOME;type=VOICE:06 111\r\nTEL;type=\"WORK,VOICE,pref\":06 222\r\nEND:VCARD\r\n";

// The mobile number has PREF=1 and stands second, so it has to be moved to the front. The same
// card serves the --first-phone-only case, where it is the one number kept and not the home number
// that comes first in the file.
const std::string kThunderbird =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Thunderbird//EN\r\nFN:Layla Haddad\r\n"
    "N:Haddad;Layla;;;\r\nTEL;TYPE=home;VALUE=TEXT:+962 6 555 0100\r\n"
    "TEL;PREF=1;TYPE=cell;VALUE=TEXT:+962 79 555 0199\r\n"
    "TEL;TYPE=work;PREF=2;VALUE=TEXT:+962 6 555 0200\r\n"
    "ADR;TYPE=home:;;12 Rainbow Street;Amman;;11181;Jordan\r\n"
    "UID:0f3e2c1a-5b4d-4c3e-9a8b-7c6d5e4f3a2b\r\nEND:VCARD\r\n";

// The quoted name "نورة; الحربي" contains the separator, so splitting at each semicolon without
// heeding quotes would give that row four fields. Two cases use these bytes: one names the
// separator, the other leaves it to be found from the header row.
const std::string kExcelArabic = Encoded(
    "الاسم;الهاتف;العنوان\r\nخالد العتيبي;0551234871;الرياض، حي الملز\r\n"
    "\"نورة; الحربي\";011 465;\"جدة\"\r\n",
    "WINDOWS-1256");

// Thunderbird's classic CSV export, its English header.
const std::vector<std::string> kThunderbirdHeader = {
    "First Name",      "Last Name",     "Display Name", "Nickname",       "Primary Email",
    "Secondary Email", "Screen Name",   "Work Phone",   "Home Phone",     "Fax Number",
    "Pager Number",    "Mobile Number", "Home Address", "Home Address 2", "Home City",
    "Home State",      "Home ZipCode",  "Home Country", "Work Address",   "Work Address 2",
    "Work City",       "Work State",    "Work ZipCode", "Work Country",   "Job Title",
    "Department",      "Organization",  "Web Page 1",   "Web Page 2",     "Birth Year",
    "Birth Month",     "Birth Day",     "Custom 1",     "Custom 2",       "Custom 3",
    "Custom 4",        "Notes"};

// The first contact has home and work addresses: the home one is stored, and the work one and the
// fax number are reported as not imported. The third has neither name nor home address, so the
// organization becomes its name and its work address is used. That is why the report counts "Work
// Address" for one contact and not two, while "Primary Email" counts for two.
const std::string kThunderbirdCsv =
    Csv(kThunderbirdHeader,
        {{{"First Name", "Layla"},
          {"Last Name", "Haddad"},
          {"Display Name", "Layla Haddad"},
          {"Primary Email", "layla@example.org"},
          {"Work Phone", "+962 6 555 0200"},
          {"Home Phone", "+962 6 555 0100"},
          {"Fax Number", "+962 6 555 0300"},
          {"Mobile Number", "+962 79 555 0199"},
          {"Home Address", "12 Rainbow Street"},
          {"Home City", "Amman"},
          {"Home ZipCode", "11181"},
          {"Home Country", "Jordan"},
          {"Work Address", "1 King Hussein St"},
          {"Work City", "Amman"}},
         // Collected from mail: a display name and an address.
         {{"Display Name", "أبو خالد"}, {"Primary Email", "abu.khaled@example.org"}},
         {{"Organization", "صيدلية النهدي"},
          {"Work Phone", "920024673"},
          {"Work Address", "طريق الملك فهد"},
          {"Work City", "الرياض"}}},
        false);

// The first card has an empty FN and an N of bare semicolons, so both parts of ORG, joined, become
// the name. In the second FN wins, so its ORG counts as left out, as does its second ADR. UID must
// not be listed: the expected report ends with a full stop right after ORG.
const std::string kCompanyCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:;;;;\r\nORG:صيدلية الدواء;فرع العليا\r\n"
    "TEL:920\r\nEMAIL:info@example.org\r\nNOTE:24 h\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Sara\r\nORG:Acme\r\nADR:;;1 St;;;;\r\nADR:;;2 St;;;;\r\n"
    "EMAIL:sara@example.org\r\nUID:1\r\nEND:VCARD\r\n";

// One import: the file to write, the command line options, what the phone book holds before and
// after, and what the report must say.
struct ImportCase {
  // Shown with each failure of the case, as all cases share one test.
  const char* what;
  const char* file;  // its ending says its kind
  // A std::string and not a C string, because UTF-16 text is full of zero bytes.
  std::string bytes;
  std::vector<std::string> options;
  // In the table {} means no phone book at all. An existing but empty one would have to be written
  // as std::vector<Entry>{}.
  std::optional<std::vector<Entry>> target;  // the entries already there; none: a new one
  // The whole phone book afterwards, in order: the entries of the target first, then the added
  // ones.
  std::vector<Entry> expected;
  // Each is looked for anywhere in the standard output; an empty list checks nothing there.
  std::vector<std::string> says;  // in the report
};

TEST(ContactsImport, ImportsExportsOfPhonesAndMailProgramsWhole) {
  // PREF=1 moves the mobile number to the front. PREF=2 does not lift the work number over the
  // unmarked home one, so these two stay in file order.
  const std::vector<Entry> thunderbird = {{"Layla Haddad",
                                           "+962 79 555 0199 / +962 6 555 0100 / +962 6 555 0200",
                                           "12 Rainbow Street, Amman, 11181, Jordan"}};
  // Joined addresses are expected with an Arabic comma where a part beside it is Arabic, and a
  // Latin one otherwise: "12 King Fahd Rd، الرياض" but "London, UK". Duplicates are judged against
  // the target alone: of the seven rows in dup.csv the first is already there and passed over, and
  // six are added, repeats among them included. A bare empty field and a quoted one differ, so
  // "منى" with each is two different entries. The literal with the no-break space is split after
  // \xA0, since a hex escape would swallow the digits that follow.
  const ImportCase cases[] = {
      {"Google, older header: ' ::: ' and the '*' of the primary number",
       "google.csv",
       kGoogleOld,
       {},
       {},
       {{"محمد القحطاني", "011 465 0000 / +966 55 123 4567 / +966 50 111 2222",
         "شارع التحلية، الرياض، 12211، السعودية"},
        {"Sara Haddad", "+962 79 555 0101", "12 Rainbow St, Amman, Jordan"}},
       {"as a Google Contacts export (its older header row)",
        "1 contact had more than one phone number: all were stored, joined by \" / \"",
        "for 1 the preferred one was not the first"}},
      {"Google, newer header; the formatted address where it has no parts",
       "contacts.csv",
       kGoogle,
       {},
       {},
       {{"أحمد علي الشمري", "+966 55 123 4567 / +966 50 111 2222 / 011 222 3333",
         "حي النخيل\nالرياض"}},
       {"as a Google Contacts export, its fields separated by commas, in UTF-8"}},
      {"Google, a column named on the command line overrides the export's",
       "contacts.csv",
       kGoogle,
       {"--phone-column", "Phone 2 - Value"},
       {},
       {{"أحمد علي الشمري", "011 222 3333", "حي النخيل\nالرياض"}},
       {"as a Google Contacts export"}},
      {"Google, an export without phone columns (no contact has a number)",
       "contacts.csv",
       "First Name,Middle Name,Last Name,Labels,E-mail 1 - Label,E-mail 1 - Value\r\n"
       "Huda,,Salem,* myContacts,* Home,huda@example.org\r\n",
       {},
       {},
       {{"Huda Salem", kNull, kNull}},
       {"as a Google Contacts export"}},
      {"Outlook: mobile, business and home phones; the home address, else the business one",
       "outlook.csv",
       kOutlook,
       {},
       {},
       {{"أحمد علي الشمري", "+966 55 123 4567 / 011 477 1234 / 011 455 9876",
         "شارع العليا، الرياض، السعودية"},
        {"John Smith", "+1 206 555 0100 / +1 206 555 0199", "1 Main St, Seattle, WA"}},
       {"as an Outlook export", "2 contacts had more than one phone number"}},
      {"Android vCard 2.1: quoted-printable Arabic, three TEL lines, the bare PREF last",
       "android.vcf",
       kAndroid,
       {},
       {},
       {{"أحمد الشمري", "0114771234 / +966551234567 / 0114650000", "شارع الملك فهد، الدمام"},
        {"Omar", "0501 / 0502", kNull}},
       {"2 contacts had more than one phone number", "for 1 the preferred one was not the first"}},
      {"iPhone vCard 3.0: grouped TELs, TYPE=pref on the second, in a list too",
       "iphone.vcf",
       kIPhone,
       {},
       {},
       {{"فاطمة الزهراني", "+966 55 222 3333 / +966 50 000 1111",
         "شارع الأمير سلطان، جدة، 23433، السعودية"},
        {"Hind Nasser", "06 222 / 06 111", kNull}},
       {"for 2 the preferred one was not the first"}},
      {"Thunderbird vCard 4.0: PREF=1 first, the others in order",
       "thunderbird.vcf",
       kThunderbird,
       {},
       {},
       thunderbird,
       {}},
      {"--first-phone-only keeps the preferred number alone",
       "thunderbird.vcf",
       kThunderbird,
       {"--first-phone-only"},
       {},
       {{"Layla Haddad", "+962 79 555 0199", "12 Rainbow Street, Amman, 11181, Jordan"}},
       {"only the preferred one (or the first) was kept (--first-phone-only)"}},
      {"Excel in Windows-1256 with semicolons, as options",
       "excel.csv",
       kExcelArabic,
       {"--delimiter", ";", "--encoding", "windows-1256", "--name-column", "الاسم",
        "--phone-column", "الهاتف", "--address-column", "العنوان"},
       {},
       {{"خالد العتيبي", "0551234871", "الرياض، حي الملز"}, {"نورة; الحربي", "011 465", "جدة"}},
       {"its fields separated by semicolons, in windows-1256"}},
      {"Excel in Windows-1256: the semicolons found from the header, the code page by number",
       "excel.csv",
       kExcelArabic,
       {"--encoding", "1256", "--name-column", "الاسم", "--phone-column", "الهاتف",
        "--address-column", "العنوان"},
       {},
       {{"خالد العتيبي", "0551234871", "الرياض، حي الملز"}, {"نورة; الحربي", "011 465", "جدة"}},
       {"separated by semicolons (found from its header row), in 1256"}},
      {"UTF-16 with a byte-order mark, tabs found from the header",
       "utf16.csv",
       Encoded("\xEF\xBB\xBFName\tphon\tADDERSS\r\nهدى\t1\tعمّان\r\n", "UTF-16"),
       {},
       {},
       {{"هدى", "1", "عمّان"}},
       {"separated by tabs (found from its header row), in UTF-16"}},
      {"a card with N and no FN, or an empty FN: given, additional, family",
       "n.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:الشمري;أحمد;علي;د.;\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:\r\nN:Haddad;Layla;Mary,Anne;;\r\nTEL:1\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Full\r\nN:Part;Other;;;\r\nEND:VCARD\r\n",
       {},
       {},
       {{"أحمد علي الشمري", kNull, kNull},
        {"Layla Mary Anne Haddad", "1", kNull},
        {"Full", kNull, kNull}},
       {}},
      {"CSV name and address from several columns, joined in the order given",
       "parts.csv",
       "First,Last,Tel,Flat,Street,City,Country\r\nأحمد,الشمري,050,Apt 4,12 King Fahd Rd,الرياض,"
       "Saudi Arabia\r\nJohn,,051,,,London,UK\r\n",
       {"--name-column", "First", "--name-column", "Last", "--phone-column", "Tel",
        "--address-column", "Flat", "--address-column", "Street", "--address-column", "City",
        "--address-column", "Country"},
       {},
       {{"أحمد الشمري", "050", "Apt 4, 12 King Fahd Rd، الرياض، Saudi Arabia"},
        {"John", "051", "London, UK"}},
       {}},
      {"duplicates of the target's entries are passed over, repeats within the source kept",
       "dup.csv",
       "Name,phon,ADDERSS\nأحمد,050,الرياض\nمنى,011,جدة\nمنى,011,جدة\nمنى,011,\n,,\n,,\n"
       "منى,011,\"\"\n",
       {},
       std::vector<Entry>{{"أحمد", "050", "الرياض"}, {"أحمد", "050", "الرياض"}},
       {{"أحمد", "050", "الرياض"},
        {"أحمد", "050", "الرياض"},
        {"منى", "011", "جدة"},
        {"منى", "011", "جدة"},
        {"منى", "011", kNull},
        {kNull, kNull, kNull},
        {kNull, kNull, kNull},
        {"منى", "011", ""}},
       {"Added 6 entries", "Passed over 1 entries already in the phone book (line 2)",
        "--keep-duplicates adds such entries too"}},
      {"--keep-duplicates adds them all",
       "dup.csv",
       "Name,phon,ADDERSS\nأحمد,050,الرياض\nمنى,011,جدة\nمنى,011,جدة\n",
       {"--keep-duplicates"},
       std::vector<Entry>{{"أحمد", "050", "الرياض"}},
       {{"أحمد", "050", "الرياض"},
        {"أحمد", "050", "الرياض"},
        {"منى", "011", "جدة"},
        {"منى", "011", "جدة"}},
       {"Added 3 entries"}},
      {"Thunderbird's CSV: its phones and home address, the display name alone, a company",
       "thunderbird.csv",
       kThunderbirdCsv,
       {},
       {},
       {{"Layla Haddad", "+962 79 555 0199 / +962 6 555 0200 / +962 6 555 0100",
         "12 Rainbow Street, Amman, 11181, Jordan"},
        {"أبو خالد", kNull, kNull},
        {"صيدلية النهدي", "920024673", "طريق الملك فهد، الرياض"}},
       {"as a Thunderbird export",
        "Not imported, as no field takes them: the values of \"Primary Email\" (2 contacts), "
        "\"Fax Number\" (1 contact), \"Work Address\" (1 contact), \"Work City\" (1 contact).\n"}},
      {"Google and Outlook: a contact that is a company takes its name",
       "company.csv",
       Csv(kGoogleHeader,
           {{{"Organization Name", "عيادة الأسنان"},
             {"Phone 1 - Value", "011 222 4444"},
             {"Notes", "مواعيد"}},
            {{"First Name", "Huda"}, {"Organization Name", "Acme"}}},
           false),
       {},
       {},
       {{"عيادة الأسنان", "011 222 4444", kNull}, {"Huda", kNull, kNull}},
       {"the values of \"Notes\" (1 contact), \"Organization Name\" (1 contact)."}},
      {"Outlook: \"Company\" names a contact without a name",
       "outlook.csv",
       Csv(kOutlookHeader, {{{"Company", "Clinic"}, {"Business Phone", "1"}}}, true),
       {},
       {},
       {{"Clinic", "1", ""}},
       {"as an Outlook export"}},
      {"vCard: ORG where FN and N are empty; what no field takes is named",
       "company.vcf",
       kCompanyCards,
       {},
       {},
       {{"صيدلية الدواء، فرع العليا", "920", kNull}, {"Sara", kNull, "1 St"}},
       {"the values of \"EMAIL\" (2 contacts), \"NOTE\" (1 contact), \"ADR\" (1 contact), "
        "\"ORG\" (1 contact).\n"}},
      {"the window's captions as the header, two phone columns",
       "sheet.csv",
       "الاسم,الجوال,رقم الهاتف,العنوان\r\nخالد,055,011,الرياض\r\n",
       {},
       {},
       {{"خالد", "055 / 011", "الرياض"}},
       {"Added 1 entry"}},
      {"common English captions in any case",
       "sheet.csv",
       "full name,TELEPHONE,Mobile,address,E-mail\r\nJohn Smith,011,055,London,j@example.org\r\n",
       {},
       {},
       {{"John Smith", "011 / 055", "London"}},
       {"the values of \"E-mail\" (1 contact)."}},
      {"Excel's Unicode Text: UTF-16LE with its mark, tabs",
       "contacts.txt",
       "\xFF\xFE" + Encoded("Name\tPhone\tAddress\r\nهدى\t079\tعمّان, الأردن\r\n", "UTF-16LE"),
       {},
       {},
       {{"هدى", "079", "عمّان, الأردن"}},
       {"its fields separated by tabs, in UTF-16"}},
      {"spaces at the ends of fields are removed and counted",
       "spaces.csv",
       "Name,phon,ADDERSS\r\nمحمد عبدالله ,\xC2\xA0"
       "0551234871,الرياض\r\n",
       {},
       {},
       {{"محمد عبدالله", "0551234871", "الرياض"}},
       {"Removed the spaces at the start or end of 2 fields (--keep-spaces keeps them"}},
      {"the same cards imported twice add nothing the second time",
       "iphone.vcf",
       kIPhone,
       {},
       std::vector<Entry>{{"فاطمة الزهراني", "+966 55 222 3333 / +966 50 000 1111",
                           "شارع الأمير سلطان، جدة، 23433، السعودية"},
                          {"Hind Nasser", "06 222 / 06 111", kNull}},
       {{"فاطمة الزهراني", "+966 55 222 3333 / +966 50 000 1111",
         "شارع الأمير سلطان، جدة، 23433، السعودية"},
        {"Hind Nasser", "06 222 / 06 111", kNull}},
       {"Added 0 entries", "Passed over 2 entries already in the phone book (line 1, line 12)"}},
  };
  // Each case gets its own folder. With a shared one, db1.mdb from the case before would still be
  // there, and the import would add to it instead of making a new phone book.
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / c.file, c.bytes);
    // Without a target the path does not exist yet, and the import has to create the phone book
    // itself.
    if (c.target) CreatePhoneBook(dir / "db1.mdb", *c.target);
    const ToolResult result = RunImport(dir / c.file, dir / "db1.mdb", c.options);
    // Stops the whole test, later cases included, because after a failed import there may be no
    // phone book to read. The tool's error text is shown with the failure.
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares order and repeats as well as the values, so an entry that is added twice or out of
    // place fails here.
    EXPECT_EQ(ReadPhoneBook(dir / "db1.mdb"), c.expected);
    for (const std::string& says : c.says) {
      EXPECT_NE(result.out.find(says), std::string::npos) << says << "\n" << result.out;
    }
  }
}

// A refused import has to say why, exit with the right status and leave no phone book behind.
TEST(ContactsImport, RefusesWrongSeparatorsEncodingsAndColumns) {
  const struct {
    std::string csv;
    std::vector<std::string> options;
    int status;
    // A piece of the message on standard error; it also labels the case when something fails.
    const char* says;
  } cases[] = {
      {"Name,phon,ADDERSS\n", {"--delimiter", ";;"}, 2, "'--delimiter' takes one ASCII character"},
      {"Name,phon,ADDERSS\n", {"--delimiter", "\""}, 2, "'--delimiter' takes one ASCII character"},
      {"Name,phon,ADDERSS\n", {"--encoding", "NO-SUCH-SET"}, 1, "'NO-SUCH-SET' is not known"},
      {Encoded("Name,phon,ADDERSS\nخالد,1,2\n", "WINDOWS-1256"),
       {},
       1,
       "line 2, is not UTF-8 text (byte 1 of a field); save the file as \"CSV UTF-8\", or give "
       "its encoding with --encoding"},
      {"Name,phon,ADDERSS\n\xC3\xA9,1,2\n", {"--encoding", "ASCII"}, 1, "line 2, is not text"},
      {"First,Last,phon,ADDERSS\na,b,1,2\n",
       {"--name-column", "First", "--name-column", "Middle"},
       1,
       "has no column \"Middle\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    WriteFile(dir / "in.csv", c.csv);
    const ToolResult result = RunImport(dir / "in.csv", dir / "db1.mdb", c.options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "db1.mdb"));
  }
  // A vCard has no field separators, so --delimiter given with a .vcf file counts as wrong use,
  // status 2. The card itself is well formed, which leaves the option as the reason for the
  // refusal.
  TempDir dir;
  WriteFile(dir / "in.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nEND:VCARD\r\n");
  EXPECT_EQ(
      RunTool({"import", "--delimiter", ";", (dir / "in.vcf").string(), (dir / "db1.mdb").string()})
          .status,
      2);
}

// A sink that asks the reader to stop the first time the reader looks.
class StoppingSink : public tools::EntrySink {
 public:
  // Counts entries handed over, so the test can tell that the stop came before the contact was
  // complete.
  void Add(const EntryView&, std::uint64_t) override { ++added; }
  void PassOver(std::string_view, std::string_view) override {}
  void Reached(std::uint64_t, std::uint64_t) override {}
  void Note(std::string_view) override {}
  void LeftOut(std::uint64_t, std::uint64_t) override {}
  // Counts before it throws, so that the call that stops the reader is counted too.
  void CheckStop() override {
    ++checks;
    throw tools::StopRequested();
  }
  // Read by the test after the exception has left the reader; the sink is made outside the call
  // and outlives it.
  int added = 0, checks = 0;
};

// One contact's numbers may be a million: a stop request is looked for while they are joined, not
// only between pieces of the file.
TEST(ContactsImport, AStopRequestIsSeenWhileTheNumbersOfOneContactAreJoined) {
  TempDir dir;
  // A single contact in each format: the CSV holds all its numbers in one field, the card has a
  // line for each. There is thus no boundary between contacts at which the reader could look for a
  // stop request.
  std::string google = "First Name,Phone 1 - Label,Phone 1 - Value\r\nMany,Mobile,";
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Many\r\n";
  // The numbers run from 500000 to 519999, each different. That makes about 220,000 bytes in the
  // CSV field (20,000 * 6 digits and 19,999 separators of 5) and 240,000 bytes of TEL lines in the
  // card.
  for (int i = 0; i < 20000; ++i) {
    // The separator goes before each number but the first, so the field neither starts nor ends
    // with an empty number.
    google += (i ? " ::: " : "") + std::to_string(500000 + i);
    card += "TEL:" + std::to_string(500000 + i) + "\r\n";
  }
  WriteFile(dir / "many.csv", google + "\r\n");
  WriteFile(dir / "many.vcf", card + "END:VCARD\r\n");
  StoppingSink csv, vcard;
  // The reader is called directly and not through the tool, because the test needs its own sink.
  // StopRequested has to come out of the reader unchanged.
  EXPECT_THROW(tools::ReadCsv((dir / "many.csv").string(), {}, csv), tools::StopRequested);
  EXPECT_THROW(tools::ReadVCards((dir / "many.vcf").string(), vcard), tools::StopRequested);
  for (const StoppingSink* sink : {&csv, &vcard}) {
    // Exactly one look: the exception must end the reading at once, not be caught inside so that
    // the reader goes on and asks again.
    EXPECT_EQ(sink->checks, 1);
    // The one contact was still being put together when the stop came, so nothing of it may have
    // reached the sink, not even with part of its numbers.
    EXPECT_EQ(sink->added, 0);
  }
}

}  // namespace
}  // namespace qalvenor::testing
