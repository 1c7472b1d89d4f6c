#pragma once

#include <string>

#include "store/entry.h"
#include "tools/source.h"

namespace qalvenor::tools {

// CSV as RFC 4180 has it, in UTF-8 with or without a byte-order mark, with a header row naming
// the columns. A field with nothing between its commas (not even quotes) is null; a quoted field
// is text, so "" is the empty text. Spaces belong to the field; blank lines hold no record.

// Reads every record after the header into `sink`. Throws ToolError naming the file and line.
void ReadCsv(const std::string& path, const ColumnChoice& columns, EntrySink& sink);

// The header row of an export, with its line break.
std::string CsvHeader();
// One entry as a CSV record with its line break: every text quoted, every null left empty.
std::string CsvRecord(const EntryView& entry);

}  // namespace qalvenor::tools
