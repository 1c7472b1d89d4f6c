#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/entry.h"
#include "store/link.h"
#include "store/sqlite/link_file.h"

namespace qalvenor::tools {

// The link a phone book file holds in place of its entries, or none for a file that keeps its
// entries itself (or is no SQLite file at all).
std::optional<store::LinkRecord> LinkOfFile(const std::string& path);

// Makes a new linked phone book at `path`, holding only the link; created exclusively, and
// removed again if anything fails.
void CreateLinkFile(const std::string& path, const store::LinkRecord& link);

// The GRANT statements the server's administrator would run so that the role of the link at
// `path` may write its table; empty when it may.
std::string WriteGrantsMissing(const std::string& path, const store::LinkRecord& link);

using sqlite::kMovedTriggerPrefix;

}  // namespace qalvenor::tools
