#include "tools/vcard_format.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_set>
#include <vector>

#include "tools/errors.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

constexpr std::string_view kNullMarker = "X-QALVENOR-NULL";
constexpr std::size_t kFoldAt = 75;  // octets per line, line break not counted

struct Parameter {
  std::string name;  // upper case; empty for a bare vCard 2.1 value such as "QUOTED-PRINTABLE"
  std::string value;
};

// One content line: [group "."] name *(";" param) ":" value.
struct ContentLine {
  std::string name;  // upper case, without its group
  std::vector<Parameter> parameters;
  std::string value;
  std::uint64_t line;

  const Parameter* Find(std::string_view parameter) const {
    for (const Parameter& p : parameters) {
      if (p.name == parameter) return &p;
    }
    return nullptr;
  }
  bool HasBare(std::string_view bare) const {
    for (const Parameter& p : parameters) {
      if (p.name.empty() && EqualsIgnoringCase(p.value, bare)) return true;
    }
    return false;
  }
  bool ParameterIs(std::string_view parameter, std::string_view expected) const {
    const Parameter* p = Find(parameter);
    return p != nullptr && EqualsIgnoringCase(p->value, expected);
  }
  bool IsQuotedPrintable() const {
    return ParameterIs("ENCODING", "QUOTED-PRINTABLE") || ParameterIs("ENCODING", "QP") ||
           HasBare("QUOTED-PRINTABLE");
  }
};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '=' ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Undoes the backslash escapes of a text value: \\ \, \; and \n (or \N).
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n' || next == 'N') {
      out += '\n';
    } else if (next == '\\' || next == ',' || next == ';') {
      out += next;
    } else {
      (out += '\\') += next;  // not an escape: kept as it stands
    }
  }
  return out;
}

// The parts of a structured value, split at the `separator`s that are not escaped.
std::vector<std::string_view> SplitComponents(std::string_view text, char separator = ';') {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The file's bytes as they stream by, a chunk at a time, without its byte-order mark; each chunk
// read is reported as progress.
class ByteStream {
 public:
  ByteStream(const std::string& path, EntrySink& sink)
      : path_(path), in_(PathFromUtf8(path), std::ios::binary), sink_(sink), chunk_(kChunk) {
    std::error_code ec;
    total_ = std::filesystem::file_size(PathFromUtf8(path), ec);
    if (!in_ || ec) throw ToolError(Format(Tr("cannot read %1"), {Quoted(path)}));
    Refill();
    if (std::string_view(chunk_.data(), end_).starts_with(kByteOrderMark)) {
      at_ = kByteOrderMark.size();
    }
  }

  // The next byte, or -1 at the end of the file.
  int Peek() {
    if (at_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(chunk_[at_]);
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++at_;
    return c;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  bool Refill() {
    in_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    if (in_.bad()) throw ToolError(Format(Tr("reading %1 failed"), {Quoted(path_)}));
    at_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    done_ += end_;
    sink_.Reached(done_, total_);
    return end_ > 0;
  }

  const std::string& path_;
  std::ifstream in_;
  EntrySink& sink_;
  std::vector<char> chunk_;
  std::size_t at_ = 0, end_ = 0;
  std::uint64_t done_ = 0, total_ = 0;
};

// Reads content lines as they stream by: the name and parameters before the first colon that is
// not in quotes (held, up to kVCardHeadLimit), then the value, which is held only when asked for
// and otherwise passed over whatever its length. Folded lines (those that begin with a space or
// a tab, which is dropped) are joined on; so, in a quoted-printable value, is the line after a
// soft line break (a final "="), taken whole. CRLF and LF end a line.
class ContentLines {
 public:
  ContentLines(const std::string& path, EntrySink& sink) : bytes_(path, sink) {}

  std::uint64_t Number() const noexcept { return line_; }  // of the line being read
  bool AtEnd() { return bytes_.Peek() < 0; }

  // Reads up to the colon, or to the end of the content line when it has none; says which.
  bool ReadHead(std::string& head, std::uint64_t number, const std::string& path) {
    head.clear();
    bool quoted = false;
    for (int c = bytes_.Get(); c >= 0; c = bytes_.Get()) {
      if (IsLineBreak(c)) {
        if (EndPhysicalLine(c)) continue;
        return false;
      }
      if (c == '"') quoted = !quoted;
      if (c == ':' && !quoted) return true;
      head += static_cast<char>(c);
      if (head.size() > kVCardHeadLimit) {
        throw ToolError(Format(Tr("%1, line %2, has a name and parameters longer than %3 KiB, the "
                                  "longest that is read"),
                               {Quoted(path), std::to_string(number),
                                std::to_string(kVCardHeadLimit >> 10)}));
      }
    }
    return false;
  }

  // Reads the value to the end of the content line, keeping at most `limit` bytes of it in
  // `value` (when given). Gives false when more was there than was kept.
  bool ReadValue(std::string* value, std::size_t limit, bool soft_breaks) {
    if (value != nullptr) value->clear();
    bool whole = true;
    int last = -1;
    for (int c = bytes_.Get(); c >= 0; c = bytes_.Get()) {
      if (IsLineBreak(c)) {
        if (soft_breaks && last == '=') {
          if (value != nullptr && whole) value->pop_back();
          EndPhysicalLine(c, false);
          last = -1;
          continue;
        }
        if (EndPhysicalLine(c)) continue;
        break;
      }
      last = c;
      if (value == nullptr) continue;
      if (value->size() < limit) {
        *value += static_cast<char>(c);
      } else {
        whole = false;
      }
    }
    return whole;
  }

 private:
  // LF or CRLF; a CR alone belongs to the line (an exported value may hold one).
  bool IsLineBreak(int c) { return c == '\n' || (c == '\r' && bytes_.Peek() == '\n'); }

  // After a line break: counts the line, and gives whether a folded line follows (whose first
  // byte is then dropped).
  bool EndPhysicalLine(int c, bool unfold = true) {
    if (c == '\r' && bytes_.Peek() == '\n') bytes_.Get();
    ++line_;
    const int next = bytes_.Peek();
    if (!unfold || (next != ' ' && next != '\t')) return false;
    bytes_.Get();
    return true;
  }

  ByteStream bytes_;
  std::uint64_t line_ = 1;
};

// How preferred a TEL is: vCard 4.0's PREF=1 (1 to 100, 1 the most), 3.0's TYPE=pref and 2.1's
// bare PREF (both taken as 1), or none.
unsigned PhoneRank(const ContentLine& line) {
  unsigned rank = PhoneNumbers::kNoRank;
  const auto prefer = [&](unsigned r) {
    if (rank == PhoneNumbers::kNoRank || r < rank) rank = r;
  };
  for (const Parameter& p : line.parameters) {
    if (p.name == "PREF") {
      unsigned value = 0;
      const auto [end, error] =
          std::from_chars(p.value.data(), p.value.data() + p.value.size(), value);
      const bool number = error == std::errc() && end == p.value.data() + p.value.size();
      prefer(number && value >= 1 ? value : 1);
    } else if (p.name == "TYPE" || p.name.empty()) {
      for (const std::string_view type : SplitComponents(p.value, ',')) {
        if (EqualsIgnoringCase(type, "PREF")) prefer(1);
      }
    }
  }
  return rank;
}

class VCardReader {
 public:
  VCardReader(const std::string& path, EntrySink& sink, const VCardOptions& options)
      : path_(path), sink_(sink), options_(options), lines_(path, sink) {}

  void Read() {
    bool anyCard = false;
    std::string head, value;
    while (!lines_.AtEnd()) {
      const std::uint64_t number = lines_.Number();
      const bool colon = lines_.ReadHead(head, number, path_);
      if (!colon && head.empty()) continue;  // a blank line
      if (!in_card_) {
        const bool whole = colon && lines_.ReadValue(&value, kShortValue, false);
        if (!whole || !EqualsIgnoringCase(head, "BEGIN") || !EqualsIgnoringCase(value, "VCARD")) {
          throw anyCard
              ? Failure(number, Tr("%1, line %2, stands outside a card (expected BEGIN:VCARD)"))
              : Failure(number, Tr("%1 is not a vCard file: line %2 is not BEGIN:VCARD"));
        }
        BeginCard(number);
        anyCard = true;
        continue;
      }
      if (!colon) throw Failure(number, Tr("%1, line %2, is not a vCard line (it has no ':')"));
      ContentLine line = Parse(head, number);
      const std::size_t limit = ValueKept(line.name);
      const bool soft_breaks = LooksQuotedPrintable(head);
      if (limit == 0) {
        std::string start;
        lines_.ReadValue(&start, 1, soft_breaks);
        if (!start.empty() && !IsFormOfName(line.name)) not_taken_here_.insert(line.name);
        continue;
      }
      if (!lines_.ReadValue(&line.value, limit, soft_breaks)) {
        if (limit == kVCardFieldLimit) {
          throw Failure(number,
                        Tr("%1, line %2, holds a %3 longer than %4 MiB, the longest that is read"),
                        {line.name, std::to_string(kVCardFieldLimit >> 20)});
        }
        line.value += "...";
      }
      TakeLine(line);
    }
    if (in_card_) {
      throw Failure(card_line_, Tr("%1, line %2, begins a card that never ends (no END:VCARD "
                                   "before the end of the file)"));
    }
    if (!anyCard) {
      throw ToolError(Format(Tr("%1 holds no vCard (no BEGIN:VCARD line)"), {Quoted(path_)}));
    }
    not_taken_.Report(sink_);
  }

 private:
  static constexpr std::size_t kShortValue = 64;
  static constexpr std::size_t kNumbersBetweenChecks = 4096;

  // How much of a property's value is kept: a field the entry takes whole, the short values of
  // BEGIN, END and VERSION, or none (a property the entry does not take, or has taken already).
  std::size_t ValueKept(std::string_view name) const {
    if (name == "FN") return fn_seen_ ? 0 : kVCardFieldLimit;
    if (name == "N") return n_ ? 0 : kVCardFieldLimit;
    if (name == "TEL") return kVCardFieldLimit;
    if (name == "ADR") return entry_.address ? 0 : kVCardFieldLimit;
    if (name == "ORG") return organisation_ ? 0 : kVCardFieldLimit;
    if (name == "BEGIN" || name == "END" || name == "VERSION") return kShortValue;
    return 0;
  }

  // Properties that hold no data of the contact's own, or another form of the name it has.
  static bool IsFormOfName(std::string_view name) {
    static constexpr std::string_view kNoData[] = {"BEGIN",
                                                   "END",
                                                   "VERSION",
                                                   "PRODID",
                                                   "UID",
                                                   "REV",
                                                   "N",
                                                   "SORT-STRING",
                                                   "X-ABLABEL",
                                                   "X-ABUID",
                                                   "X-ABADR",
                                                   "CLASS",
                                                   "KIND",
                                                   "FN",
                                                   "SOURCE",
                                                   "X-PHONETIC-FIRST-NAME",
                                                   "X-PHONETIC-LAST-NAME"};
    for (const std::string_view known : kNoData) {
      if (name == known) return true;
    }
    return false;
  }

  static bool LooksQuotedPrintable(std::string_view head) {
    const std::string upper = Upper(head);
    return upper.find("QUOTED-PRINTABLE") != upper.npos || upper.find("ENCODING=QP") != upper.npos;
  }

  ContentLine Parse(std::string_view head, std::uint64_t number) const {
    ContentLine line{{}, {}, {}, number};
    bool quoted = false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
      if (i < head.size() && head[i] == '"') quoted = !quoted;
      if (i == head.size() || (!quoted && head[i] == ';')) {
        parts.push_back(head.substr(start, i - start));
        start = i + 1;
      }
    }
    std::string_view name = parts.front();
    if (const std::size_t dot = name.rfind('.'); dot != name.npos) name.remove_prefix(dot + 1);
    line.name = Upper(name);
    for (std::size_t p = 1; p < parts.size(); ++p) {
      const std::string_view part = parts[p];
      const std::size_t equals = part.find('=');
      std::string value(equals == part.npos ? part : part.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      line.parameters.push_back({equals == part.npos ? "" : Upper(part.substr(0, equals)), value});
    }
    return line;
  }

  void BeginCard(std::uint64_t number) {
    in_card_ = true;
    card_line_ = number;
    entry_ = Entry{};
    fn_seen_ = false;
    n_.reset();
    organisation_.reset();
    phones_.Clear();
    not_taken_here_.clear();
  }

  void TakeLine(const ContentLine& line) {
    if (line.name == "BEGIN") {
      throw Failure(line.line, Tr("%1, line %2, begins a card inside another card"));
    }
    if (line.name == "END") {
      EndCard();
    } else if (line.name == "VERSION") {
      if (line.value != "2.1" && line.value != "3.0" && line.value != "4.0") {
        throw Failure(line.line,
                      Tr("%1, line %2, gives vCard version %3; versions 2.1, 3.0 and 4.0 are read"),
                      {line.value});
      }
    } else if (line.name == "FN" && !fn_seen_) {
      fn_seen_ = true;
      if (!line.ParameterIs(kNullMarker, "TRUE")) entry_.name = Unescape(Decode(line));
    } else if (line.name == "N" && !n_) {
      n_ = NameOfParts(line);
    } else if (line.name == "TEL") {
      TakePhone(line);
    } else if (line.name == "ADR" && !entry_.address) {
      entry_.address = AddressOf(line);
    } else if (line.name == "ORG" && !organisation_) {
      organisation_ = OrganisationOf(line);
    }
  }

  void TakePhone(const ContentLine& line) {
    const std::string phone = PhoneOf(line);
    const std::size_t stored = phones_.StoredSize();
    if (stored + kPhoneSeparator.size() + phone.size() > kVCardFieldLimit) {
      throw Failure(line.line,
                    Tr("%1, line %2, gives TEL values of more than %3 MiB in one card, the "
                       "longest phone field that is read"),
                    {std::to_string(kVCardFieldLimit >> 20)});
    }
    phones_.Add(phone, PhoneRank(line));
    if (phones_.Count() % kNumbersBetweenChecks == 0) sink_.CheckStop();
  }

  void EndCard() {
    in_card_ = false;
    if (!fn_seen_ && !n_ && phones_.Count() == 0 && !entry_.address) {
      sink_.PassOver(kCardsWithoutFields, Format(Tr("line %1"), {std::to_string(card_line_)}));
      return;
    }
    // N stands in for a missing or empty FN; one marked null by an export stays null.
    const bool fnEmpty = !fn_seen_ || (entry_.name && entry_.name->empty());
    if (fnEmpty && n_ && (!n_->empty() || !fn_seen_)) entry_.name = *n_;
    // A company's card names it only in ORG.
    if (organisation_ && !organisation_->empty()) {
      if (!entry_.name || entry_.name->empty()) {
        entry_.name = *organisation_;
      } else {
        not_taken_here_.insert("ORG");
      }
    }
    entry_.phone = phones_.Stored(options_.first_phone_only);
    phones_.Report(sink_);
    for (const std::string& name : not_taken_here_) not_taken_.Count(name);
    sink_.Add(entry_.View(), card_line_);
  }

  // The organisation's name and units, joined as AddressParts joins them.
  std::string OrganisationOf(const ContentLine& line) {
    const std::string value = Decode(line);
    AddressParts organisation;
    for (const std::string_view part : SplitComponents(value)) organisation.Add(Unescape(part));
    return organisation.Text();
  }

  // N's given, additional and family names, in that order, joined by spaces; each part may hold
  // several names separated by commas.
  std::string NameOfParts(const ContentLine& line) {
    const std::string value = Decode(line);
    const std::vector<std::string_view> parts = SplitComponents(value);
    std::string name;
    for (const std::size_t part : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
      if (part >= parts.size()) continue;
      for (const std::string_view each : SplitComponents(parts[part], ',')) {
        const std::string text = Unescape(each);
        if (text.empty()) continue;
        if (!name.empty()) name += ' ';
        name += text;
      }
    }
    return name;
  }

  // The value's bytes as UTF-8: quoted-printable undone, a CHARSET other than UTF-8 converted.
  std::string Decode(const ContentLine& line) {
    std::string bytes = line.value;
    if (line.IsQuotedPrintable()) {
      bytes = DecodeQuotedPrintable(bytes);
    } else if (line.ParameterIs("ENCODING", "B") || line.ParameterIs("ENCODING", "BASE64") ||
               line.HasBare("BASE64")) {
      throw Failure(line.line,
                    Tr("%1, line %2, holds a base64-encoded %3; text in base64 is not read"),
                    {line.name});
    }
    if (const Parameter* charset = line.Find("CHARSET");
        charset != nullptr && !EqualsIgnoringCase(charset->value, "UTF-8")) {
      try {
        bytes = ConvertToUtf8(bytes, charset->value);
      } catch (const ToolError& error) {
        throw Failure(line.line, Tr("%1, line %2, %3"), {error.what()});
      }
    }
    if (bytes.find('\0') != bytes.npos) {
      throw Failure(line.line,
                    Tr("%1, line %2, holds a NUL byte (0x00) in its %3, which is not text; the "
                       "file is damaged"),
                    {line.name});
    }
    const std::size_t bad = FirstInvalidUtf8(bytes);
    if (bad != bytes.npos) {
      throw Failure(line.line,
                    Tr("%1, line %2, is not UTF-8 text (byte %3 of its value) and names no "
                       "CHARSET"),
                    {std::to_string(bad + 1)});
    }
    return bytes;
  }

  std::string PhoneOf(const ContentLine& line) {
    std::string phone = Unescape(Decode(line));
    const bool uri = line.ParameterIs("VALUE", "uri") ||
                     (!line.ParameterIs("VALUE", "text") &&
                      EqualsIgnoringCase(std::string_view(phone).substr(0, 4), "tel:"));
    if (uri && EqualsIgnoringCase(std::string_view(phone).substr(0, 4), "tel:")) phone.erase(0, 4);
    return phone;
  }

  // The address parts that are not empty, in order (P.O. box, extended address, street,
  // locality, region, postal code, country), joined as AddressParts joins them.
  std::string AddressOf(const ContentLine& line) {
    const std::string value = Decode(line);
    AddressParts address;
    for (const std::string_view part : SplitComponents(value)) address.Add(Unescape(part));
    return address.Text();
  }

  // `pattern` names the file as %1 and the line as %2, and `values` from %3 on.
  ToolError Failure(std::uint64_t line, const char* pattern,
                    std::initializer_list<std::string_view> values = {}) const {
    return LineFailure(path_, line, pattern, values);
  }

  const std::string& path_;
  EntrySink& sink_;
  const VCardOptions& options_;
  ContentLines lines_;
  bool in_card_ = false;
  std::uint64_t card_line_ = 0;
  Entry entry_;  // its name from FN and its address, while the card is read
  bool fn_seen_ = false;
  std::optional<std::string> n_;             // the name N gives
  std::optional<std::string> organisation_;  // the name ORG gives
  PhoneNumbers phones_;
  std::set<std::string>
      not_taken_here_;  // the properties of this card that held a value no field took
  NotTakenCounts not_taken_;
};

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ',':
        out += "\\,";
        break;
      case ';':
        out += "\\;";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Appends the content line folded: at most 75 octets a line, never inside a UTF-8 sequence, each
// continuation line beginning with a space.
void AppendFolded(std::string& out, std::string_view line) {
  std::size_t limit = kFoldAt;
  while (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 1 && IsContinuationByte(line[cut])) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = kFoldAt - 1;
  }
  out.append(line);
  out += "\r\n";
}

// The numbers of a phone field, as PhoneNumbers joined them; the whole field as one number where
// reading its parts back would not give it again (an empty part, or one that repeats another).
std::vector<std::string_view> NumbersOf(std::string_view phone) {
  std::vector<std::string_view> numbers;
  std::unordered_set<std::string_view> seen;
  std::string_view rest = phone;
  for (std::size_t at = rest.find(kPhoneSeparator); at != rest.npos;
       at = rest.find(kPhoneSeparator)) {
    numbers.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kPhoneSeparator.size());
  }
  numbers.push_back(rest);
  for (const std::string_view number : numbers) {
    if (numbers.size() > 1 && (number.empty() || !seen.insert(number).second)) {
      numbers.clear();
      break;
    }
  }
  if (numbers.empty()) numbers.push_back(phone);
  return numbers;
}

}  // namespace

void ReadVCards(const std::string& path, EntrySink& sink, const VCardOptions& options) {
  switch (KindOfFile(path)) {
    case FileKind::Sqlite:
      throw ToolError(Format(Tr("%1 is an SQLite database, not a vCard file"), {Quoted(path)}));
    case FileKind::Access:
      throw ToolError(Format(Tr("%1 is an Access-format file, not a vCard file"), {Quoted(path)}));
    case FileKind::Empty:
      throw ToolError(Format(Tr("%1 is empty: it holds no vCard"), {Quoted(path)}));
    default:
      break;
  }
  VCardReader reader(path, sink, options);
  reader.Read();
}

std::string VCardOf(const EntryView& entry) {
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  if (entry.name) {
    AppendFolded(card, "FN:" + Escape(*entry.name));
    AppendFolded(card, "N:" + Escape(*entry.name) + ";;;;");
  } else {
    AppendFolded(card, "FN;" + std::string(kNullMarker) + "=TRUE:");
    card += "N:;;;;\r\n";
  }
  if (entry.phone) {
    const std::vector<std::string_view> numbers = NumbersOf(*entry.phone);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::string line = i == 0 ? "TEL;TYPE=VOICE,PREF" : "TEL;TYPE=VOICE";
      // Without it a number written as "tel:..." would be read back as a URI.
      if (EqualsIgnoringCase(numbers[i].substr(0, 4), "tel:")) line += ";VALUE=text";
      AppendFolded(card, line + ":" + Escape(numbers[i]));
    }
  }
  if (entry.address) AppendFolded(card, "ADR:;;" + Escape(*entry.address) + ";;;;");
  card += "END:VCARD\r\n";
  return card;
}

}  // namespace qalvenor::tools
