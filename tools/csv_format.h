#pragma once

#include <cstddef>
#include <string>

#include "store/entry.h"
#include "tools/source.h"

namespace qalvenor::tools {

// CSV as RFC 4180 has it, in UTF-8 with or without a byte-order mark, with a header row naming
// the columns. A field with nothing between its commas (not even quotes) is null; a quoted field
// is text, so "" is the empty text. Spaces belong to the field; blank lines hold no record.

// The longest field read (held whole), and the longest header row (whose names are all held);
// other lines may be of any length.
inline constexpr std::size_t kCsvFieldLimit = std::size_t{16} << 20;
inline constexpr std::size_t kCsvHeaderLimit = std::size_t{64} << 10;

// Reads every record after the header into `sink`. Throws ToolError naming the file and line.
void ReadCsv(const std::string& path, const ColumnChoice& columns, EntrySink& sink);

// The header row of an export, with its line break.
std::string CsvHeader();
// One entry as a CSV record with its line break: every text quoted, every null left empty.
std::string CsvRecord(const EntryView& entry);

}  // namespace qalvenor::tools
