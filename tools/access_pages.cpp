/*
 * Checks raw database pages for damage and describes the first fault found, or returns nothing.
 * Multi-byte numbers are read low byte first, and counts and offsets taken from a page are tested
 * against its size before they are followed. BoundsOf does this for a single row and serves both
 * the row check and the long-text check, which follows a text from page to page through the
 * caller's reader. The messages start with a verb, ready for the caller to put a subject before
 * them.
 */
#include "tools/access_pages.h"

#include <vector>

namespace qalvenor::tools {
namespace {

constexpr unsigned char kDataPage = 0x01;
// Keeps the low 13 bits of a row's entry: 0x4fe0 gives the offset 0x0fe0.
constexpr std::uint16_t kOffsetMask = 0x1fff;
// A long-text page names "LVAL" where a data page names its table.
constexpr std::uint32_t kLongTextOwner = 0x4c41564c;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kLongTextHeader = 12;
// The top two bits of a long text's first word say how it is stored and the other 30 give its
// length. With neither bit set the text is a chain of pieces; kInline is tested first and wins if
// both are set.
constexpr std::uint32_t kInline = 0x80000000;
constexpr std::uint32_t kOnePage = 0x40000000;
constexpr std::uint32_t kLengthMask = 0x3fffffff;

std::uint16_t U16(Page bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
// The bytes 4c 56 41 4c give 0x4c41564c, which is kLongTextOwner. There is no bounds check here,
// so the caller must know that four bytes lie at `at`.
std::uint32_t U32(Page bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::size_t RowCount(Page page, const PageLayout& layout) {
  return U16(page, layout.row_count_offset);
}

// The end of the header: the row count and one offset per row.
std::size_t HeaderEnd(Page page, const PageLayout& layout) {
  // The count comes from the page, so the result can exceed the page size and must be compared
  // with it. With the count at 12 and 3 rows, the header ends at 12 + 2 + 6 = 20.
  return layout.row_count_offset + 2 + 2 * RowCount(page, layout);
}

struct RowBounds {
  std::size_t start, end;
};

// In a 4096-byte page whose entries are 4000 and 3900, row 0 spans 4000 to 4096 and row 1 spans
// 3900 to 4000. The first test must come before the entries are read, as it proves they lie inside
// the page. An empty row counts as out of bounds.
std::optional<RowBounds> BoundsOf(Page page, const PageLayout& layout, unsigned row) {
  if (row >= RowCount(page, layout) || HeaderEnd(page, layout) > page.size()) return std::nullopt;
  const std::size_t at = layout.row_count_offset + 2 + 2 * std::size_t{row};
  const std::size_t start = U16(page, at) & kOffsetMask;
  // A row ends where the one before it starts: rows fill the page from its end.
  const std::size_t end = row == 0 ? page.size() : U16(page, at - 2) & kOffsetMask;
  if (start < HeaderEnd(page, layout) || start >= end || end > page.size()) return std::nullopt;
  return RowBounds{start, end};
}

}  // namespace

std::optional<std::string> DataPageFault(Page page, const PageLayout& layout, std::uint32_t owner) {
  // The size is compared first, so that the reads after it stay inside the page.
  if (page.size() != layout.size || page[0] != kDataPage) return "is not a data page";
  if (U32(page, kOwnerOffset) != owner) {
    return "is a page of another table (page " + std::to_string(U32(page, kOwnerOffset)) + ")";
  }
  if (HeaderEnd(page, layout) > page.size()) return "counts more rows than it can hold";
  return std::nullopt;
}

std::optional<std::string> RowPlaceFault(Page page, const PageLayout& layout, unsigned row) {
  if (BoundsOf(page, layout, row)) return std::nullopt;
  // Rows are numbered from 0 in the code and from 1 in this message.
  return "gives row " + std::to_string(row + 1) + " of its " +
         std::to_string(RowCount(page, layout)) + " a place outside the room for its rows";
}

std::optional<std::string> LongTextFault(Page field, const PageLayout& layout,
                                         const PageReader& read_page) {
  if (field.size() < kLongTextHeader) return "is shorter than a long text's header";
  const std::uint32_t head = U32(field, 0);
  std::size_t length = head & kLengthMask;
  if ((head & kInline) != 0) {
    // The subtraction cannot wrap, because shorter fields were turned away above.
    if (length > field.size() - kLongTextHeader) return "claims more text than its row holds";
    return std::nullopt;
  }
  std::uint32_t place = U32(field, 4);
  std::vector<unsigned char> bytes(layout.size);
  // Each page of a chain holds at least a byte of the text, so no chain is longer than the text.
  const std::size_t longest = length + 1;
  for (std::size_t hops = 0;; ++hops) {
    // A piece holding only its 4-byte link brings the end no nearer, so a ring of such pieces
    // would loop for ever. For a length of 2 the limit is 3, and the fault is reported after four
    // pages.
    if (hops > longest) return "is a chain of pages that does not end";
    // The low byte is the row and the rest is the page: 0x00000503 is row 3 of page 5.
    const std::uint32_t number = place >> 8;
    const unsigned row = place & 0xff;
    const std::string where = "points to page " + std::to_string(number);
    if (!read_page(number, bytes)) return where + ", which is outside the file";
    const Page page(bytes);
    if (page[0] != kDataPage || U32(page, kOwnerOffset) != kLongTextOwner) {
      return where + ", which is not a long-text page";
    }
    const std::optional<RowBounds> bounds = BoundsOf(page, layout, row);
    if (!bounds) return where + ", whose row " + std::to_string(row) + " lies outside the page";
    std::size_t held = bounds->end - bounds->start;
    // A text kept on one page has no link before it, so the whole row counts towards its length.
    if ((head & kOnePage) != 0) {
      if (length > held) return where + ", which holds less than the text's length";
      return std::nullopt;
    }
    // Each piece of a chain starts with the place of the next one.
    if (held < 4) return where + ", whose piece of the text is too short";
    place = U32(page, bounds->start);
    held -= 4;
    // A length of 100 over 64-byte pieces takes 60 from the first, leaving 40, and ends in the
    // second. The last piece's link is never followed.
    if (held >= length) return std::nullopt;
    length -= held;
  }
}

}  // namespace qalvenor::tools
