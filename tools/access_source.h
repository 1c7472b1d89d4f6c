#pragma once

#include <optional>
#include <string>

#include "tools/child_limits.h"
#include "tools/source.h"

namespace qalvenor::tools {

struct AccessOptions {
  std::string table = "PHON";
  ColumnChoice columns;
  // The code page of Jet 3 text (Jet 4 text is Unicode): a number such as 1256 or an iconv name.
  std::optional<std::string> code_page;
  // Keep the rows that could be read when some of those the table's definition counts could not
  // (the count of those left out goes to EntrySink::LeftOut); otherwise that is a failure.
  bool keep_readable = false;
  // The reading process's limits; by default those of ChildLimits, with output of at most eight
  // times the file's size and 64 MiB more.
  std::optional<ChildLimits> limits;
};

inline constexpr std::string_view kDefaultJet3CodePage = "1256";  // Windows Arabic

// Reads the chosen columns of every row of the table, in the file's order, through libmdb. The
// file is opened read-only, by a confined child process (RunConfined), so that a damaged file
// that crashes libmdb, loops in it or makes it grow without end fails this call instead of the
// command. Null fields stay null; other values come as libmdb's text for them. Throws ToolError
// naming the file, the table, the column or the row, or the place where the file is damaged; and
// when fewer rows could be read than the table's definition counts, unless keep_readable.
void ReadAccess(const std::string& path, const AccessOptions& options, EntrySink& sink);

}  // namespace qalvenor::tools
