#include "tools/access_pages.h"

#include <vector>

#include "tools/translation.h"

namespace qalvenor::tools {
namespace {

constexpr unsigned char kDataPage = 0x01;
constexpr std::uint16_t kOffsetMask = 0x1fff;
// A long-text page names "LVAL" where a data page names its table.
constexpr std::uint32_t kLongTextOwner = 0x4c41564c;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kLongTextHeader = 12;
constexpr std::uint32_t kInline = 0x80000000;
constexpr std::uint32_t kOnePage = 0x40000000;
constexpr std::uint32_t kLengthMask = 0x3fffffff;

std::uint16_t U16(Page bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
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
  return layout.row_count_offset + 2 + 2 * RowCount(page, layout);
}

struct RowBounds {
  std::size_t start, end;
};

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

std::string Fault::Message(const std::string& file, const std::string& table, std::uint64_t row,
                           const std::string& named) const {
  const std::string rowText = std::to_string(row);
  std::vector<std::string_view> arguments = {file, table, rowText, named};
  arguments.insert(arguments.end(), values.begin(), values.end());
  return Format(pattern, arguments);
}

std::optional<Fault> DataPageFault(Page page, const PageLayout& layout, std::uint32_t owner) {
  if (page.size() != layout.size || page[0] != kDataPage) {
    return Fault{Tr("%1, table \"%2\", row %3, lies on page %4, which is not a data page"), {}};
  }
  if (U32(page, kOwnerOffset) != owner) {
    return Fault{Tr("%1, table \"%2\", row %3, lies on page %4, which is a page of another table "
                    "(page %5)"),
                 {std::to_string(U32(page, kOwnerOffset))}};
  }
  if (HeaderEnd(page, layout) > page.size()) {
    return Fault{
        Tr("%1, table \"%2\", row %3, lies on page %4, which counts more rows than it can hold"),
        {}};
  }
  return std::nullopt;
}

std::optional<Fault> RowPlaceFault(Page page, const PageLayout& layout, unsigned row) {
  if (BoundsOf(page, layout, row)) return std::nullopt;
  return Fault{Tr("%1, table \"%2\", row %3, lies on page %4, which gives row %5 of its %6 a "
                  "place outside the room for its rows"),
               {std::to_string(row + 1), std::to_string(RowCount(page, layout))}};
}

std::optional<Fault> LongTextFault(Page field, const PageLayout& layout,
                                   const PageReader& read_page) {
  if (field.size() < kLongTextHeader) {
    return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that is "
                    "shorter than a long text's header"),
                 {}};
  }
  const std::uint32_t head = U32(field, 0);
  std::size_t length = head & kLengthMask;
  if ((head & kInline) != 0) {
    if (length > field.size() - kLongTextHeader) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that "
                      "claims more text than its row holds"),
                   {}};
    }
    return std::nullopt;
  }
  std::uint32_t place = U32(field, 4);
  std::vector<unsigned char> bytes(layout.size);
  // Each page of a chain holds at least a byte of the text, so no chain is longer than the text.
  const std::size_t longest = length + 1;
  for (std::size_t hops = 0;; ++hops) {
    if (hops > longest) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that is "
                      "a chain of pages that does not end"),
                   {}};
    }
    const std::uint32_t number = place >> 8;
    const unsigned row = place & 0xff;
    const std::string where = std::to_string(number);
    if (!read_page(number, bytes)) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that "
                      "points to page %5, which is outside the file"),
                   {where}};
    }
    const Page page(bytes);
    if (page[0] != kDataPage || U32(page, kOwnerOffset) != kLongTextOwner) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that "
                      "points to page %5, which is not a long-text page"),
                   {where}};
    }
    const std::optional<RowBounds> bounds = BoundsOf(page, layout, row);
    if (!bounds) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that "
                      "points to page %5, whose row %6 lies outside the page"),
                   {where, std::to_string(row)}};
    }
    std::size_t held = bounds->end - bounds->start;
    if ((head & kOnePage) != 0) {
      if (length > held) {
        return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" "
                        "that points to page %5, which holds less than the text's length"),
                     {where}};
      }
      return std::nullopt;
    }
    // Each piece of a chain starts with the place of the next one.
    if (held < 4) {
      return Fault{Tr("%1, table \"%2\", row %3, holds a long text in the column \"%4\" that "
                      "points to page %5, whose piece of the text is too short"),
                   {where}};
    }
    place = U32(page, bounds->start);
    held -= 4;
    if (held >= length) return std::nullopt;
    length -= held;
  }
}

}  // namespace qalvenor::tools
