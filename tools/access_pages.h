#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qalvenor::tools {

// The checks that tell whether what libmdb read of a row is what the file says: each row must lie
// on a data page of its own table, inside the bounds the page gives it, and each long text must
// point to long-text pages. libmdb takes pages and offsets as they come, so a damaged file can
// give it another table's rows (the catalog's, say), rows made of free space, or text read from a
// zeroed page.
struct PageLayout {
  std::size_t size;              // bytes in a page
  std::size_t row_count_offset;  // where a data page counts its rows; the row offsets follow
};

using Page = std::span<const unsigned char>;

// What is wrong with the data page `page` as a page of the table whose definition is on page
// `owner`, or nothing.
std::optional<std::string> DataPageFault(Page page, const PageLayout& layout, std::uint32_t owner);

// What is wrong with the place of row `row` of a data page, or nothing.
std::optional<std::string> RowPlaceFault(Page page, const PageLayout& layout, unsigned row);

// What is wrong with the long text whose field (its 12-byte header and what follows) is `field`,
// reading the pages it points to with `read_page` (which gives false for a page outside the file),
// or nothing.
using PageReader = std::function<bool(std::uint32_t number, std::span<unsigned char> into)>;
std::optional<std::string> LongTextFault(Page field, const PageLayout& layout,
                                         const PageReader& read_page);

}  // namespace qalvenor::tools
