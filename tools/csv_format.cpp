#include "tools/csv_format.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "tools/errors.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// RFC 4180: spaces belong to the field. libcsv trims spaces and tabs from unquoted fields unless
// told that no character is a space.
int NoSpaces(unsigned char) {
  return 0;
}

bool IsUtf8Name(std::string_view charset) {
  return EqualsIgnoringCase(charset, "UTF-8") || EqualsIgnoringCase(charset, "UTF8");
}

// The separator the header row suggests: a comma, unless it has none but has semicolons (as
// Excel writes where the comma is the decimal sign), or tabs.
char SeparatorOfHeader(std::string_view header) {
  const std::string_view line = header.substr(0, header.find_first_of("\r\n"));
  if (line.find(',') != line.npos) return ',';
  if (line.find(';') != line.npos) return ';';
  if (line.find('\t') != line.npos) return '\t';
  return ',';
}

std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = text.find(separator); at != text.npos; at = text.find(separator)) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// Feeds the file to libcsv as it streams by (turned into UTF-8 first where it is in another
// encoding), a piece at a time that ends at a line break, so that every message can name its
// line. Only the fields of the mapped columns are kept, so memory holds the longest field (in
// libcsv) and those, whatever the length of a line. libcsv is C: its callbacks must not throw,
// so a failure inside one is kept and rethrown after the call.
class CsvReader {
 public:
  CsvReader(const std::string& path, const CsvOptions& options, EntrySink& sink)
      : path_(path), options_(options), sink_(sink) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
      throw ToolError(Format(Tr("reading %1 failed: out of memory"), {Quoted(path)}));
    }
    csv_set_space_func(&parser_, NoSpaces);
    csv_set_blk_size(&parser_, kChunk);
  }
  ~CsvReader() { csv_free(&parser_); }
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  CsvLayout Read() {
    std::ifstream in(PathFromUtf8(path_), std::ios::binary);
    if (!in) throw ToolError(Format(Tr("cannot read %1"), {Quoted(path_)}));
    std::error_code ec;
    const std::uint64_t total = std::filesystem::file_size(PathFromUtf8(path_), ec);
    std::uint64_t done = 0;
    std::vector<char> chunk(kChunk);
    std::string text;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      std::string_view data(chunk.data(), static_cast<std::size_t>(in.gcount()));
      // A whole chunk is read unless the file ends, so a byte-order mark is never split.
      if (done == 0) data = StartDecoding(data);
      done += static_cast<std::uint64_t>(in.gcount());
      text.clear();
      const bool valid = Decode(data, text);
      Take(text);
      if (!valid) throw NotInEncoding();
      sink_.Reached(done, total);
    }
    if (in.bad()) throw ToolError(Format(Tr("reading %1 failed"), {Quoted(path_)}));
    text.clear();
    const bool valid = !decoder_ || decoder_->Finish(text);
    Take(text);
    if (!valid) throw NotInEncoding();
    ChooseSeparator();
    Finish();
    return layout_;
  }

 private:
  // Picks the encoding from the option or the byte-order mark; gives the data without a UTF-8
  // mark.
  std::string_view StartDecoding(std::string_view data) {
    std::string charset = "UTF-8";
    if (options_.encoding) {
      charset = CharsetName(*options_.encoding);
    } else if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
      charset = "UTF-16";  // which takes its byte order from the mark
    }
    layout_.encoding = options_.encoding.value_or(charset);
    if (IsUtf8Name(charset)) {
      if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
      return data;
    }
    try {
      decoder_.emplace(charset);
    } catch (const ToolError& error) {
      throw ToolError("reading " + Quoted(path_) + " failed: " + error.what() +
                      " (--encoding takes a name that iconv knows, such as windows-1256)");
    }
    return data;
  }

  bool Decode(std::string_view data, std::string& text) {
    if (!decoder_) {
      text.assign(data);
      return true;
    }
    const bool valid = decoder_->Convert(data, text);
    if (!mark_checked_ && !text.empty()) {
      // UTF-16LE and the like, named with their byte order, keep the mark as a character.
      if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
      mark_checked_ = true;
    }
    return valid;
  }

  ToolError NotInEncoding() const {
    return Failure(
        Tr("%1, line %2, is not text in %3: %4; give the file's encoding with --encoding"),
        {Quoted(layout_.encoding), decoder_->Error()});
  }

  // The header row's first line is held until it is whole, to find its separator.
  void Take(std::string_view text) {
    if (separator_chosen_) {
      Feed(text);
      return;
    }
    header_start_.append(text);
    if (header_start_.find_first_of("\r\n") != std::string::npos ||
        header_start_.size() > kCsvHeaderLimit) {
      ChooseSeparator();
    }
  }

  void ChooseSeparator() {
    if (separator_chosen_) return;
    separator_chosen_ = true;
    layout_.delimiter_found = !options_.delimiter;
    layout_.delimiter = options_.delimiter.value_or(SeparatorOfHeader(header_start_));
    csv_set_delim(&parser_, static_cast<unsigned char>(layout_.delimiter));
    Feed(std::exchange(header_start_, std::string()));
  }

  void Feed(std::string_view data) {
    while (!data.empty()) {
      const std::size_t end = data.find_first_of("\r\n");
      const std::size_t size = end == data.npos ? data.size() : end + 1;
      FeedPiece(data.substr(0, size));
      data.remove_prefix(size);
    }
  }

  // A piece holds at most one line break, at its end.
  void FeedPiece(std::string_view piece) {
    const char last = piece.back();
    const bool breaks = last == '\r' || last == '\n';
    if (awaiting_record_ && !(breaks && piece.size() == 1)) {
      record_line_ = line_;
      awaiting_record_ = false;
    }
    if (!header_seen_) header_bytes_ += piece.size();
    GrowFieldBufferByDoubling();
    if (csv_parse(&parser_, piece.data(), piece.size(), OnField, OnRecord, this) != piece.size()) {
      Rethrow();
      throw ParseError();
    }
    Rethrow();
    CheckLimits();
    if (piece.size() > 1 || !breaks) after_cr_ = false;
    if (breaks) CountLineBreak(last);
  }

  // libcsv grows the buffer of the field being read by its block size at a time, so a long field
  // was copied over and over (a 16 MiB one 256 times where realloc cannot move pages). The block
  // is the buffer's size, up to the longest field that is read: each growth doubles it.
  void GrowFieldBufferByDoubling() {
    const std::size_t size = parser_.entry_size;
    const std::size_t room =
        size < kCsvFieldLimit ? std::max(kChunk, kCsvFieldLimit - size) : kChunk;
    csv_set_blk_size(&parser_, std::clamp(size, kChunk, room));
  }

  // CRLF, LF and CR alone each end a line.
  void CountLineBreak(char c) {
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      return;
    }
    ++line_;
    after_cr_ = c == '\r';
  }

  ToolError FieldTooLong() const {
    return Failure(Tr("%1, line %2, holds a field longer than %3 MiB, the longest that is read"),
                   {std::to_string(kCsvFieldLimit >> 20)});
  }

  // libcsv holds the field being read; a field that ends within the piece is checked whole.
  void CheckLimits() const {
    if (parser_.entry_pos > kCsvFieldLimit) throw FieldTooLong();
    if (!header_seen_ && header_bytes_ > kCsvHeaderLimit) {
      throw RecordFailure(Tr("%1, the record at line %2, begins a header row longer than %3 KiB, "
                             "the longest that is read (is it a CSV file with a header?)"),
                          {std::to_string(kCsvHeaderLimit >> 10)});
    }
  }

  void Finish() {
    if (csv_fini(&parser_, OnField, OnRecord, this) != 0) {
      throw RecordFailure(
          Tr("%1, the record at line %2, has a quoted field that is never closed "
             "(the file ends inside it)"));
    }
    Rethrow();
    if (!header_seen_) {
      throw ToolError(Format(Tr("%1 holds no header row: a CSV file to import begins with a row "
                                "naming its columns"),
                             {Quoted(path_)}));
    }
    not_taken_.Report(sink_);
  }

  ToolError ParseError() {
    if (csv_error(&parser_) == CSV_EPARSE) {
      return Failure(
          Tr("%1, line %2, is not well-formed CSV: a quote stands where RFC 4180 does "
             "not allow one (a field with quotes, separators or line breaks is "
             "enclosed in double quotes, and a quote inside it is doubled)"));
    }
    return Failure(Tr("%1, line %2, cannot be read: %3"), {csv_strerror(csv_error(&parser_))});
  }

  // `pattern` names the file as %1 and the line as %2, and `values` from %3 on.
  ToolError Failure(const char* pattern,
                    std::initializer_list<std::string_view> values = {}) const {
    return LineFailure(path_, line_, pattern, values);
  }
  // For a record, which may span lines: named by the line it begins on.
  ToolError RecordFailure(const char* pattern,
                          std::initializer_list<std::string_view> values = {}) const {
    return LineFailure(path_, record_line_, pattern, values);
  }

  void Rethrow() {
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  static void OnField(void* text, std::size_t size, void* self) {
    auto* reader = static_cast<CsvReader*>(self);
    if (reader->error_) return;
    try {
      reader->TakeField(text == nullptr ? Value()
                                        : std::string_view(static_cast<const char*>(text), size));
    } catch (...) {
      reader->error_ = std::current_exception();
    }
  }

  static void OnRecord(int, void* self) {
    auto* reader = static_cast<CsvReader*>(self);
    if (!reader->error_) {
      try {
        reader->TakeRecord();
      } catch (...) {
        reader->error_ = std::current_exception();
      }
    }
    reader->field_count_ = 0;
    reader->kept_bytes_ = 0;
    for (auto& slot : reader->slots_) slot.reset();
    reader->awaiting_record_ = true;
  }

  void TakeField(const Value& field) {
    if (field && field->size() > kCsvFieldLimit) throw FieldTooLong();
    if (field && !decoder_) {
      const std::size_t bad = FirstInvalidUtf8(*field);
      if (bad != field->npos) {
        throw Failure(Tr("%1, line %2, is not UTF-8 text (byte %3 of a field); save the file as "
                         "\"CSV UTF-8\", or give its encoding with --encoding (Excel's CSV in "
                         "Arabic is --encoding windows-1256)"),
                      {std::to_string(bad + 1)});
      }
    }
    if (field && field->find('\0') != field->npos) {
      throw Failure(
          Tr("%1, line %2, holds a NUL byte (0x00) in a field, which is not text; the "
             "file is damaged, or is not the CSV file it is named for"));
    }
    if (!header_seen_) {
      names_.emplace_back(field.value_or(""));
    } else if (field_count_ < slot_of_column_.size() && !slot_of_column_[field_count_]) {
      if (HoldsText(field)) not_taken_.Count(names_[field_count_]);
    } else if (field && field_count_ < slot_of_column_.size()) {
      kept_bytes_ += field->size();
      if (kept_bytes_ > kKeptLimit) {
        throw RecordFailure(
            Tr("%1, the record at line %2, holds more than %3 MiB in the columns that are read"),
            {std::to_string(kKeptLimit >> 20)});
      }
      slots_[*slot_of_column_[field_count_]] = std::string(*field);
    }
    ++field_count_;
  }

  void TakeRecord() {
    if (!header_seen_) {
      TakeHeader();
      return;
    }
    if (field_count_ != slot_of_column_.size()) {
      throw RecordFailure(Tr("%1, the record at line %2, has %3 fields where the header has %4"),
                          {std::to_string(field_count_), std::to_string(slot_of_column_.size())});
    }
    TakePhones();
    const Entry record{NameOfRecord(), phones_.Stored(options_.first_phone_only),
                       AddressOfRecord()};
    phones_.Report(sink_);
    sink_.Add(record.View(), record_line_);
  }

  const std::optional<std::string>& Column(std::size_t column) const {
    return slots_[*slot_of_column_[column]];
  }

  // Which of the lists of columns is the first that gives a text that is not empty (or, where none
  // does, gives an empty text), if any.
  struct Choice {
    std::optional<std::size_t> list;
    bool empty_text = false;  // a field is an empty text, and none holds more
  };
  Choice ChooseList(const std::vector<std::vector<std::size_t>>& lists) const {
    Choice choice;
    for (std::size_t l = 0; l < lists.size(); ++l) {
      for (const std::size_t column : lists[l]) {
        const std::optional<std::string>& part = Column(column);
        if (!part) continue;
        if (!part->empty()) return {l, false};
        choice.empty_text = true;
      }
    }
    return choice;
  }

  // The parts of that list of columns that are not empty, joined by `join`; an empty text where
  // the fields are empty texts, null where they are all null.
  template <typename Join>
  std::optional<std::string> PartsOf(const std::vector<std::vector<std::size_t>>& lists,
                                     const Choice& choice, Join join) const {
    if (!choice.list) return choice.empty_text ? std::optional<std::string>("") : std::nullopt;
    std::vector<std::string_view> parts;
    for (const std::size_t column : lists[*choice.list]) {
      const std::optional<std::string>& part = Column(column);
      if (part && !part->empty()) parts.push_back(*part);
    }
    return join(parts);
  }

  static std::string JoinedBySpaces(const std::vector<std::string_view>& parts) {
    std::string name;
    for (const std::string_view part : parts) {
      if (!name.empty()) name += ' ';
      name += part;
    }
    return name;
  }

  // The name its columns give, or else the organisation's, where that gives one.
  std::optional<std::string> NameOfRecord() {
    std::optional<std::string> name = PartsOf(map_.name, ChooseList(map_.name), JoinedBySpaces);
    const std::vector<std::vector<std::size_t>> organisation{map_.organisation};
    const Choice ofOrganisation = ChooseList(organisation);
    if (name && !name->empty()) {
      CountNotTaken(organisation, Choice{});
      return name;
    }
    if (ofOrganisation.list) return PartsOf(organisation, ofOrganisation, JoinedBySpaces);
    return name;
  }

  // The first address that has text; the others are counted as not taken.
  std::optional<std::string> AddressOfRecord() {
    const Choice choice = ChooseList(map_.address);
    CountNotTaken(map_.address, choice);
    return PartsOf(map_.address, choice, [](const std::vector<std::string_view>& parts) {
      AddressParts address;
      for (const std::string_view part : parts) address.Add(part);
      return address.Text();
    });
  }

  // Counts the columns with text of the lists other than the one chosen.
  void CountNotTaken(const std::vector<std::vector<std::size_t>>& lists, const Choice& choice) {
    for (std::size_t l = 0; l < lists.size(); ++l) {
      if (choice.list == l) continue;
      for (const std::size_t column : lists[l]) {
        if (HoldsText(Column(column))) not_taken_.Count(names_[column]);
      }
    }
  }

  static bool HoldsText(const Value& field) { return field && !TrimmedSpaces(*field).empty(); }

  void TakePhones() {
    phones_.Clear();
    for (const PhoneColumn& column : map_.phones) {
      const std::optional<std::string>& value = Column(column.value);
      if (!value) continue;
      const std::optional<std::string>* label = column.label ? &Column(*column.label) : nullptr;
      const bool primary = column.primary || (label && *label && (*label)->starts_with('*'));
      unsigned rank = primary ? 1 : PhoneNumbers::kNoRank;
      if (!column.several) {
        phones_.Add(*value, rank);
        continue;
      }
      std::size_t count = 0;
      for (const std::string_view number : SplitAt(*value, kGoogleSeparator)) {
        phones_.Add(number, std::exchange(rank, PhoneNumbers::kNoRank));
        if (++count % kNumbersBetweenChecks == 0) sink_.CheckStop();
      }
    }
  }

  void TakeHeader() {
    CheckLimits();
    map_ = MapCsvColumns(names_, options_.columns, path_);
    layout_.export_name = map_.export_name;
    slot_of_column_.assign(names_.size(), std::nullopt);
    const auto keep = [&](std::size_t column) {
      if (slot_of_column_[column]) return;
      slot_of_column_[column] = slots_.size();
      slots_.emplace_back();
    };
    for (const auto* lists : {&map_.name, &map_.address}) {
      for (const auto& list : *lists) {
        for (const std::size_t column : list) keep(column);
      }
    }
    for (const std::size_t column : map_.organisation) keep(column);
    for (const PhoneColumn& phone : map_.phones) {
      keep(phone.value);
      if (phone.label) keep(*phone.label);
    }
    header_seen_ = true;
  }

  // Google puts several numbers of one kind into one field with this between them.
  static constexpr std::string_view kGoogleSeparator = " ::: ";
  static constexpr std::size_t kKeptLimit = 3 * kCsvFieldLimit;
  static constexpr std::size_t kNumbersBetweenChecks = 4096;

  const std::string& path_;
  const CsvOptions& options_;
  EntrySink& sink_;
  csv_parser parser_{};
  std::optional<Utf8Decoder> decoder_;
  bool mark_checked_ = false;
  std::string header_start_;  // until the separator is chosen
  bool separator_chosen_ = false;
  CsvLayout layout_;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;  // where the record being read began
  bool after_cr_ = false;          // the last byte fed was a CR, which a LF may complete
  bool awaiting_record_ = true;
  bool header_seen_ = false;
  std::uint64_t header_bytes_ = 0;
  std::vector<std::string> names_;  // of the header's columns
  CsvColumnMap map_;
  std::vector<std::optional<std::size_t>> slot_of_column_;  // for each column of the header
  std::vector<std::optional<std::string>> slots_;           // the kept fields of the record
  std::size_t kept_bytes_ = 0;
  std::size_t field_count_ = 0;  // of the record being read
  PhoneNumbers phones_;
  NotTakenCounts not_taken_;
  std::exception_ptr error_;
};

}  // namespace

CsvLayout ReadCsv(const std::string& path, const CsvOptions& options, EntrySink& sink) {
  switch (KindOfFile(path)) {
    case FileKind::Sqlite:
      throw ToolError(Format(Tr("%1 is an SQLite database, not a CSV file"), {Quoted(path)}));
    case FileKind::Access:
      throw ToolError(Format(Tr("%1 is an Access-format file, not a CSV file"), {Quoted(path)}));
    case FileKind::Empty:
      throw ToolError(Format(Tr("%1 is empty: a CSV file to import begins with a header row "
                                "naming its columns"),
                             {Quoted(path)}));
    default:
      break;
  }
  CsvReader reader(path, options, sink);
  return reader.Read();
}

}  // namespace qalvenor::tools
