#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qalvenor::tools {

// The columns of a CSV source named on the command line, for each field in the order given; an
// unset one leaves the field to the export recognised, or to its usual column. A list of one
// empty name means the source has no such column: that field of every entry is null.
struct CsvColumnOptions {
  std::optional<std::vector<std::string>> name, phone, address;
};

// A column that holds phone numbers: Google's hold several, separated by " ::: ".
struct PhoneColumn {
  std::size_t value;
  std::optional<std::size_t> label =
      std::nullopt;      // whose text beginning with "*" marks the primary number
  bool primary = false;  // Outlook's "Primary Phone"
  bool several = false;
};

// Where each field of an entry comes from. A name or an address is made of the parts of the
// first column list that gives any text (later lists stand in where the first is empty). The
// lists of a name are forms of the one name; those of an address are different addresses, of
// which only the first with text is taken. A contact whose name lists give no text takes the
// name of its organisation.
struct CsvColumnMap {
  std::string export_name;  // the export recognised by its header row; empty for none
  std::vector<std::vector<std::size_t>> name, address;
  std::vector<std::size_t> organisation;
  std::vector<PhoneColumn> phones;
};

// Maps the header row: Google Contacts (both its headers), Outlook and Thunderbird exports by
// their own columns; any other by the first of the usual names for each field that it has:
// "Name", "Full Name" or "الاسم"; every one of "phon", "Phone", "Telephone", "Mobile", "الهاتف",
// "رقم الهاتف" and "الجوال"; "ADDERSS", "Address" or "العنوان". Columns named in `options`
// take the place of either. Names are compared without regard to case. Throws ToolError naming
// `source` when a column asked for is missing or the header has it twice.
CsvColumnMap MapCsvColumns(std::span<const std::string> header, const CsvColumnOptions& options,
                           const std::string& source);

}  // namespace qalvenor::tools
