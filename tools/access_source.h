#pragma once

#include <optional>
#include <string>

#include "tools/source.h"

namespace qalvenor::tools {

struct AccessOptions {
  std::string table = "PHON";
  ColumnChoice columns;
  // The code page of Jet 3 text (Jet 4 text is Unicode): a number such as 1256 or an iconv name.
  std::optional<std::string> code_page;
};

inline constexpr std::string_view kDefaultJet3CodePage = "1256";  // Windows Arabic

// Reads the chosen columns of every row of the table, in the file's order, through libmdb. The
// file is opened read-only. Null fields stay null; other values come as libmdb's text for them.
// Throws ToolError naming the file, the table, the column or the row.
void ReadAccess(const std::string& path, const AccessOptions& options, EntrySink& sink);

}  // namespace qalvenor::tools
