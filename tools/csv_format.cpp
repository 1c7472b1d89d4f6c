#include "tools/csv_format.h"

#include <csv.h>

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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kChunk = 64 * 1024;

// RFC 4180: spaces belong to the field. libcsv trims spaces and tabs from unquoted fields unless
// told that no character is a space.
int NoSpaces(unsigned char) {
  return 0;
}

// Feeds the file to libcsv as it streams by, a piece at a time that ends at a line break, so that
// every message can name its line. Only the three chosen fields of a record are kept, so memory
// holds the longest field (in libcsv) and those three, whatever the length of a line. libcsv is
// C: its callbacks must not throw, so a failure inside one is kept and rethrown after the call.
class CsvReader {
 public:
  CsvReader(const std::string& path, const ColumnChoice& columns, EntrySink& sink)
      : path_(path), columns_(columns), sink_(sink) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
      throw ToolError("reading " + Quoted(path) + " failed: out of memory");
    }
    csv_set_space_func(&parser_, NoSpaces);
    csv_set_blk_size(&parser_, kChunk);
  }
  ~CsvReader() { csv_free(&parser_); }
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  void Read() {
    std::ifstream in(PathFromUtf8(path_), std::ios::binary);
    if (!in) throw ToolError("cannot read " + Quoted(path_));
    std::error_code ec;
    const std::uint64_t total = std::filesystem::file_size(PathFromUtf8(path_), ec);
    std::uint64_t done = 0;
    std::vector<char> chunk(kChunk);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      std::string_view data(chunk.data(), static_cast<std::size_t>(in.gcount()));
      // A whole chunk is read unless the file ends, so the mark is never split.
      if (done == 0 && data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
      done += static_cast<std::uint64_t>(in.gcount());
      Feed(data);
      sink_.Reached(done, total);
    }
    if (in.bad()) throw ToolError("reading " + Quoted(path_) + " failed");
    Finish();
  }

 private:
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
    if (csv_parse(&parser_, piece.data(), piece.size(), OnField, OnRecord, this) != piece.size()) {
      Rethrow();
      throw Failure(ParseErrorText());
    }
    Rethrow();
    CheckLimits();
    if (piece.size() > 1 || !breaks) after_cr_ = false;
    if (breaks) CountLineBreak(last);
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
    return Failure("holds a field longer than " + std::to_string(kCsvFieldLimit >> 20) +
                   " MiB, the longest that is read");
  }

  // libcsv holds the field being read; a field that ends within the piece is checked whole.
  void CheckLimits() const {
    if (parser_.entry_pos > kCsvFieldLimit) throw FieldTooLong();
    if (!header_seen_ && header_bytes_ > kCsvHeaderLimit) {
      throw RecordFailure("begins a header row longer than " +
                          std::to_string(kCsvHeaderLimit >> 10) +
                          " KiB, the longest that is read (is it a CSV file with a header?)");
    }
  }

  void Finish() {
    if (csv_fini(&parser_, OnField, OnRecord, this) != 0) {
      throw RecordFailure("has a quoted field that is never closed (the file ends inside it)");
    }
    Rethrow();
    if (!header_seen_) {
      throw ToolError(Quoted(path_) +
                      " holds no header row: a CSV file to import begins with a row naming its "
                      "columns");
    }
  }

  std::string ParseErrorText() {
    if (csv_error(&parser_) == CSV_EPARSE) {
      return "is not well-formed CSV: a quote stands where RFC 4180 does not allow one (a field "
             "with quotes, commas or line breaks is enclosed in double quotes, and a quote "
             "inside it is doubled)";
    }
    return std::string("cannot be read: ") + csv_strerror(csv_error(&parser_));
  }

  ToolError Failure(const std::string& what) const {
    return ToolError(Quoted(path_) + ", line " + std::to_string(line_) + ", " + what);
  }
  // For a record, which may span lines: named by the line it begins on.
  ToolError RecordFailure(const std::string& what) const {
    return ToolError(Quoted(path_) + ", the record at line " + std::to_string(record_line_) + ", " +
                     what);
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
    reader->chosen_ = {};
    reader->awaiting_record_ = true;
  }

  void TakeField(const Value& field) {
    if (field && field->size() > kCsvFieldLimit) throw FieldTooLong();
    if (field) {
      const std::size_t bad = FirstInvalidUtf8(*field);
      if (bad != field->npos) {
        throw Failure("is not UTF-8 text (byte " + std::to_string(bad + 1) +
                      " of a field); save the file as \"CSV UTF-8\" and import it again");
      }
    }
    if (!header_seen_) {
      names_.emplace_back(field.value_or(""));
    } else {
      for (std::size_t f = 0; f < chosen_.size(); ++f) {
        if (indexes_[f] == field_count_ && field) chosen_[f] = std::string(*field);
      }
    }
    ++field_count_;
  }

  void TakeRecord() {
    if (!header_seen_) {
      TakeHeader();
      return;
    }
    if (field_count_ != header_size_) {
      throw RecordFailure("has " + std::to_string(field_count_) + " fields where the header has " +
                          std::to_string(header_size_));
    }
    const auto field = [&](std::size_t f) -> Value {
      if (!chosen_[f]) return std::nullopt;
      return *chosen_[f];
    };
    sink_.Add({field(0), field(1), field(2)}, record_line_);
  }

  void TakeHeader() {
    CheckLimits();
    indexes_ = ResolveColumns(columns_, names_, path_);
    header_size_ = names_.size();
    header_seen_ = true;
    names_.clear();
  }

  const std::string& path_;
  const ColumnChoice& columns_;
  EntrySink& sink_;
  csv_parser parser_{};
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;  // where the record being read began
  bool after_cr_ = false;          // the last byte fed was a CR, which a LF may complete
  bool awaiting_record_ = true;
  bool header_seen_ = false;
  std::uint64_t header_bytes_ = 0;
  std::size_t header_size_ = 0;
  std::vector<std::string> names_;  // of the header, while it is read
  ColumnIndexes indexes_;
  std::size_t field_count_ = 0;  // of the record being read
  std::array<std::optional<std::string>, 3> chosen_;
  std::exception_ptr error_;
};

void AppendField(std::string& out, const Value& field) {
  if (!field) return;
  const std::size_t at = out.size();
  const std::size_t size = csv_write(nullptr, 0, field->data(), field->size());
  out.resize(at + size);
  csv_write(out.data() + at, size, field->data(), field->size());
}

}  // namespace

void ReadCsv(const std::string& path, const ColumnChoice& columns, EntrySink& sink) {
  switch (KindOfFile(path)) {
    case FileKind::Sqlite:
      throw ToolError(Quoted(path) + " is an SQLite database, not a CSV file");
    case FileKind::Access:
      throw ToolError(Quoted(path) + " is an Access-format file, not a CSV file");
    case FileKind::Empty:
      throw ToolError(Quoted(path) +
                      " is empty: a CSV file to import begins with a header row naming its "
                      "columns");
    default:
      break;
  }
  CsvReader reader(path, columns, sink);
  reader.Read();
}

std::string CsvHeader() {
  std::string header;
  AppendField(header, "Name");
  header += ',';
  AppendField(header, "phon");
  header += ',';
  AppendField(header, "ADDERSS");
  header += "\r\n";
  return header;
}

std::string CsvRecord(const EntryView& entry) {
  std::string record;
  AppendField(record, entry.name);
  record += ',';
  AppendField(record, entry.phone);
  record += ',';
  AppendField(record, entry.address);
  record += "\r\n";
  return record;
}

}  // namespace qalvenor::tools
