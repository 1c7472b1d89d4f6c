#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/entry.h"
#include "store/link.h"

namespace qalvenor::tools {

// The link a phone book file holds in place of its entries, or none for a file that keeps its
// entries itself (or is no SQLite file at all).
std::optional<store::LinkRecord> LinkOfFile(const std::string& path);

// Makes a new linked phone book at `path`, holding only the link; created exclusively, and
// removed again if anything fails.
void CreateLinkFile(const std::string& path, const store::LinkRecord& link);

// Reads every entry of a linked phone book, in table order, through the store as the program
// reads it: one snapshot of the server's table.
void ForEachLinkedEntry(const std::string& path,
                        const std::function<void(std::int64_t id, const EntryView& entry)>& visit);

// The GRANT statements the server's administrator would run so that the role of the link at
// `path` may write its table; empty when it may.
std::string WriteGrantsMissing(const std::string& path, const store::LinkRecord& link);

// The name of the triggers by which a phone book whose entries moved to a server refuses writes:
// the prefix and the write it refuses (INSERT, UPDATE, DELETE).
inline constexpr std::string_view kMovedTriggerPrefix = "QALVENOR_MOVED_";

// Adds entries to the table of the linked phone book at `path`, in one transaction on the server:
// all of them or, when anything fails, none. `produce` calls its argument with each entry, in
// order. Returns how many were added.
std::uint64_t AddToLinkedBook(
    const std::string& path,
    const std::function<void(const std::function<void(const EntryView&)>&)>& produce);

}  // namespace qalvenor::tools
