#include "tools/csv_format.h"

#include <csv.h>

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
constexpr std::size_t kChunk = 1 << 20;

// RFC 4180: spaces belong to the field. libcsv trims spaces and tabs from unquoted fields unless
// told that no character is a space.
int NoSpaces(unsigned char) {
  return 0;
}

// Feeds the file to libcsv a line at a time, so that every message can name its line. libcsv is
// C: its callbacks must not throw, so a failure inside one is kept and rethrown after the call.
class CsvReader {
 public:
  CsvReader(const std::string& path, const ColumnChoice& columns, EntrySink& sink)
      : path_(path), columns_(columns), sink_(sink) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
      throw ToolError("reading " + Quoted(path) + " failed: out of memory");
    }
    csv_set_space_func(&parser_, NoSpaces);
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
    std::string pending;  // the start of a line whose end is in the next chunk
    std::vector<char> chunk(kChunk);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      const std::string_view data(chunk.data(), static_cast<std::size_t>(in.gcount()));
      done += data.size();
      std::size_t start = 0;
      for (std::size_t end = data.find('\n'); end != data.npos; end = data.find('\n', start)) {
        pending.append(data.substr(start, end + 1 - start));
        FeedLine(pending);
        pending.clear();
        start = end + 1;
      }
      pending.append(data.substr(start));
      sink_.Reached(done, total);
    }
    if (in.bad()) throw ToolError("reading " + Quoted(path_) + " failed");
    if (!pending.empty()) FeedLine(pending);
    Finish();
  }

 private:
  void FeedLine(std::string_view line) {
    if (line_ == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    if (awaiting_record_ && line != "\n" && line != "\r\n") {
      record_line_ = line_;
      awaiting_record_ = false;
    }
    const std::size_t bad = FirstInvalidUtf8(line);
    if (bad != line.npos) {
      throw Failure("is not UTF-8 text (byte " + std::to_string(bad + 1) +
                    "); save the file as \"CSV UTF-8\" and import it again");
    }
    if (csv_parse(&parser_, line.data(), line.size(), OnField, OnRecord, this) != line.size()) {
      Rethrow();
      throw Failure(ParseErrorText());
    }
    Rethrow();
    ++line_;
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
      if (text == nullptr) {
        reader->fields_.emplace_back(std::nullopt);
      } else {
        reader->fields_.emplace_back(std::string(static_cast<const char*>(text), size));
      }
    } catch (...) {
      reader->error_ = std::current_exception();
    }
  }

  static void OnRecord(int, void* self) {
    auto* reader = static_cast<CsvReader*>(self);
    if (reader->error_) return;
    try {
      reader->TakeRecord();
    } catch (...) {
      reader->error_ = std::current_exception();
    }
    reader->fields_.clear();
    reader->awaiting_record_ = true;
  }

  void TakeRecord() {
    if (!header_seen_) {
      TakeHeader();
      return;
    }
    if (fields_.size() != header_size_) {
      throw RecordFailure("has " + std::to_string(fields_.size()) +
                          " fields where the header has " + std::to_string(header_size_));
    }
    const auto field = [&](std::size_t f) -> Value {
      if (!indexes_[f] || !fields_[*indexes_[f]]) return std::nullopt;
      return *fields_[*indexes_[f]];
    };
    sink_.Add({field(0), field(1), field(2)}, record_line_);
  }

  void TakeHeader() {
    std::vector<std::string> names;
    for (const auto& field : fields_) names.push_back(field.value_or(""));
    indexes_ = ResolveColumns(columns_, names, path_);
    header_size_ = fields_.size();
    header_seen_ = true;
  }

  const std::string& path_;
  const ColumnChoice& columns_;
  EntrySink& sink_;
  csv_parser parser_{};
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;  // where the record being read began
  bool awaiting_record_ = true;
  bool header_seen_ = false;
  std::size_t header_size_ = 0;
  ColumnIndexes indexes_;
  std::vector<std::optional<std::string>> fields_;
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
