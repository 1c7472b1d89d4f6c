#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "store/entry.h"
#include "tools/csv_columns.h"
#include "tools/source.h"

namespace qalvenor::tools {

// CSV as RFC 4180 has it, with a header row naming the columns, in UTF-8 (with or without a
// byte-order mark), UTF-16 with a byte-order mark, or the encoding given. The separator is the
// one given, or found from the header row: a semicolon (or a tab) where the header has no comma
// but has one. A field with nothing between its separators (not even quotes) is null; a quoted
// field is text, so "" is the empty text. Spaces belong to the field; blank lines hold no record.
// The columns are mapped as MapCsvColumns maps them; a name's parts are joined by a space, an
// address's as AddressParts joins them, phone numbers as PhoneNumbers stores them.

// The longest field read (held whole), and the longest header row (whose names are all held);
// other lines may be of any length.
inline constexpr std::size_t kCsvFieldLimit = std::size_t{16} << 20;
inline constexpr std::size_t kCsvHeaderLimit = std::size_t{64} << 10;

struct CsvOptions {
  CsvColumnOptions columns;
  std::optional<char> delimiter;
  std::optional<std::string> encoding;  // an iconv name, or a Windows code page's number
  bool first_phone_only = false;        // keep only a contact's preferred (or first) number
};

// How a CSV file was read.
struct CsvLayout {
  std::string export_name;  // the export recognised by its header row, or empty
  char delimiter = ',';
  bool delimiter_found = false;  // from the header row, not given
  std::string encoding;
};

// Reads every record after the header into `sink`. Throws ToolError naming the file and line.
CsvLayout ReadCsv(const std::string& path, const CsvOptions& options, EntrySink& sink);

// The header row of an export, with its line break.
std::string CsvHeader();
// One entry as a CSV record with its line break: every text quoted, every null left empty.
std::string CsvRecord(const EntryView& entry);

}  // namespace qalvenor::tools
