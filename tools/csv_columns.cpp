/*
 * Turns a CSV header row into a map of column indexes for name, organisation, phones and address.
 * The header is first tested against the known exports, which fill the whole map; fields named in
 * the options then replace their part of it, and a header that matches no export is mapped by the
 * usual column names. Lookups go through one wrapper around the header, so they share its case
 * rule and its error source. Work here is on the header alone: the indexes are applied to records
 * by the caller.
 */
#include "tools/csv_columns.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "tools/errors.h"
#include "tools/source.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

// A view of the header row with lookups by name. It owns neither the names nor the source text, so
// both must outlive it; MapCsvColumns keeps it as a local for that reason.
class Header {
 public:
  Header(std::span<const std::string> names, const std::string& source)
      : names_(names), source_(source) {}

  // The column of that name, if the header has it (once).
  std::optional<std::size_t> Find(std::string_view column) const {
    return FindColumn(names_, column, source_);
  }
  bool Has(std::string_view column) const { return Find(column).has_value(); }

  // The columns of these names that the header has, in the order given.
  std::vector<std::size_t> Present(std::span<const std::string_view> columns) const {
    // Names the header lacks are skipped, so the result may be empty and its order is that of
    // `columns`, not of the header. Callers rely on this order for the parts of a name or address
    // and for preference among usual names.
    std::vector<std::size_t> found;
    for (const std::string_view column : columns) {
      if (const auto index = Find(column)) found.push_back(*index);
    }
    return found;
  }

  // The columns named on the command line, each of which must be there.
  std::vector<std::size_t> Required(std::span<const std::string> columns,
                                    std::string_view field) const {
    std::vector<std::size_t> found;
    for (const std::string& column : columns) {
      // An empty name asks for no column. The list {""} therefore gives an empty result,
      // AddAlternative then adds nothing, and the field is left without a source instead of
      // failing as missing.
      if (column.empty()) continue;
      const auto index = Find(column);
      if (!index) {
        throw MissingColumn(
            names_, column, field, source_,
            "Google Contacts, Outlook and Thunderbird exports are recognised by their header "
            "row");
      }
      // The order of the command line is kept, and a column named twice is listed twice.
      found.push_back(*index);
    }
    return found;
  }

  std::size_t Size() const noexcept { return names_.size(); }
  const std::string& operator[](std::size_t i) const { return names_[i]; }

 private:
  std::span<const std::string> names_;
  const std::string& source_;
};

// The order within these lists matters: Present keeps it, and the parts of an address or name are
// put together in that order.
constexpr std::string_view kGoogleAddress[] = {
    "Address 1 - PO Box", "Address 1 - Extended Address", "Address 1 - Street", "Address 1 - City",
    "Address 1 - Region", "Address 1 - Postal Code",      "Address 1 - Country"};
constexpr std::string_view kGoogleFormattedAddress[] = {"Address 1 - Formatted"};
constexpr std::string_view kGoogleOldName[] = {"Name"};
constexpr std::string_view kGoogleOldNameParts[] = {"Given Name", "Additional Name", "Family Name"};
constexpr std::string_view kFirstMiddleLast[] = {"First Name", "Middle Name", "Last Name"};

constexpr std::string_view kGoogleOrganisation[] = {"Organization 1 - Name", "Organization Name"};
constexpr std::string_view kOutlookOrganisation[] = {"Company"};

constexpr std::string_view kThunderbirdDisplayName[] = {"Display Name"};
constexpr std::string_view kThunderbirdName[] = {"First Name", "Last Name"};
constexpr std::string_view kThunderbirdPhones[] = {"Mobile Number", "Work Phone", "Home Phone",
                                                   "Pager Number"};
constexpr std::string_view kThunderbirdHomeAddress[] = {
    "Home Address", "Home Address 2", "Home City", "Home State", "Home ZipCode", "Home Country"};
constexpr std::string_view kThunderbirdWorkAddress[] = {
    "Work Address", "Work Address 2", "Work City", "Work State", "Work ZipCode", "Work Country"};
constexpr std::string_view kThunderbirdOrganisation[] = {"Organization"};

// The usual names of the columns of a sheet that no known export made: the window's own captions
// and the common English ones.
constexpr std::string_view kUsualName[] = {"Name", "Full Name", "الاسم"};
constexpr std::string_view kUsualPhones[] = {"phon",   "Phone",      "Telephone", "Mobile",
                                             "الهاتف", "رقم الهاتف", "الجوال"};
constexpr std::string_view kUsualAddress[] = {"ADDERSS", "Address", "العنوان"};

constexpr std::string_view kOutlookPhones[] = {"Primary Phone",
                                               "Mobile Phone",
                                               "Business Phone",
                                               "Business Phone 2",
                                               "Home Phone",
                                               "Home Phone 2",
                                               "Other Phone",
                                               "Car Phone",
                                               "Company Main Phone",
                                               "Assistant's Phone",
                                               "Callback",
                                               "Radio Phone",
                                               "Pager",
                                               "ISDN",
                                               "TTY/TDD Phone",
                                               "Telex"};
constexpr std::string_view kOutlookHomeAddress[] = {
    "Home Street", "Home Street 2",    "Home Street 3",      "Home City",
    "Home State",  "Home Postal Code", "Home Country/Region"};
constexpr std::string_view kOutlookBusinessAddress[] = {
    "Business Street", "Business Street 2",    "Business Street 3",      "Business City",
    "Business State",  "Business Postal Code", "Business Country/Region"};
constexpr std::string_view kOutlookOtherAddress[] = {
    "Other Street", "Other Street 2",    "Other Street 3",      "Other City",
    "Other State",  "Other Postal Code", "Other Country/Region"};

// The number n of a column "Phone n - Value" (and its like with other words), or none.
std::optional<std::string> GoogleNumber(std::string_view column, std::string_view word,
                                        std::string_view part) {
  const std::string head = std::string(word) + " ";
  const std::string tail = " - " + std::string(part);
  // At least one character must remain between head and tail, which also keeps the subtraction
  // below from wrapping. "Phone 1 - Value" has 15 characters against 6 + 8 = 14 and passes; "Phone
  // - Value" has 13 and is turned away before its ends are compared.
  if (column.size() <= head.size() + tail.size()) return std::nullopt;
  if (!EqualsIgnoringCase(column.substr(0, head.size()), head) ||
      !EqualsIgnoringCase(column.substr(column.size() - tail.size()), tail)) {
    return std::nullopt;
  }
  const std::string_view number =
      column.substr(head.size(), column.size() - head.size() - tail.size());
  for (const char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The digits stay text, so that the names of sibling columns can be rebuilt exactly: "01" leads
  // to "Phone 01 - Type", not "Phone 1 - Type".
  return std::string(number);
}

// Google's numbered columns; an export holds those of phones only where a contact has one.
bool HasGoogleColumns(const Header& header) {
  for (std::size_t i = 0; i < header.Size(); ++i) {
    if (GoogleNumber(header[i], "Phone", "Value") || GoogleNumber(header[i], "E-mail", "Value") ||
        GoogleNumber(header[i], "Address", "Formatted")) {
      return true;
    }
  }
  return false;
}

// Walks the header itself because the numbers are open-ended, so the phones come out in header
// order. Gaps in the numbering do no harm.
std::vector<PhoneColumn> GooglePhones(const Header& header) {
  std::vector<PhoneColumn> phones;
  for (std::size_t i = 0; i < header.Size(); ++i) {
    const auto number = GoogleNumber(header[i], "Phone", "Value");
    if (!number) continue;
    PhoneColumn column{i};
    column.several = true;
    // The label column shares the number of its value column: "Phone 2 - Value" looks for "Phone 2
    // - Type", then for "Phone 2 - Label". With neither present the label stays unset and marks no
    // primary number.
    column.label = header.Find("Phone " + *number + " - Type");
    if (!column.label) column.label = header.Find("Phone " + *number + " - Label");
    phones.push_back(column);
  }
  return phones;
}

// Drops empty lists, so a list in the map holds at least one column and a field with no lists has
// no source.
void AddAlternative(std::vector<std::vector<std::size_t>>& field, std::vector<std::size_t> list) {
  if (!list.empty()) field.push_back(std::move(list));
}

// For columns that hold one number each: label, primary and several keep their defaults, so the
// text is not split. The order is that of `columns`.
std::vector<PhoneColumn> PhonesOf(const Header& header, std::span<const std::string_view> columns) {
  std::vector<PhoneColumn> phones;
  for (const std::size_t column : header.Present(columns)) phones.push_back({column});
  return phones;
}

// The first test that matches wins, and the order matters. A Thunderbird header can hold "First
// Name", "Last Name" and "Home Phone", which would also satisfy the Outlook test, so it has to be
// recognised before that.
std::optional<CsvColumnMap> KnownExport(const Header& header) {
  CsvColumnMap map;
  if (header.Has("Display Name") && header.Has("Primary Email")) {
    map.export_name = "a Thunderbird export";
    AddAlternative(map.name, header.Present(kThunderbirdDisplayName));
    AddAlternative(map.name, header.Present(kThunderbirdName));
    map.organisation = header.Present(kThunderbirdOrganisation);
    map.phones = PhonesOf(header, kThunderbirdPhones);
    AddAlternative(map.address, header.Present(kThunderbirdHomeAddress));
    AddAlternative(map.address, header.Present(kThunderbirdWorkAddress));
    return map;
  }
  if (HasGoogleColumns(header) && (header.Has("Given Name") || header.Has("First Name"))) {
    // "Given Name" decides between the two Google headers, even where "First Name" is there too.
    // The older one offers the full "Name" first and its parts as the fallback.
    const bool older = header.Has("Given Name");
    map.export_name =
        older ? "a Google Contacts export (its older header row)" : "a Google Contacts export";
    if (older) {
      AddAlternative(map.name, header.Present(kGoogleOldName));
      AddAlternative(map.name, header.Present(kGoogleOldNameParts));
    } else {
      AddAlternative(map.name, header.Present(kFirstMiddleLast));
    }
    map.organisation = header.Present(kGoogleOrganisation);
    map.phones = GooglePhones(header);
    AddAlternative(map.address, header.Present(kGoogleAddress));
    AddAlternative(map.address, header.Present(kGoogleFormattedAddress));
    return map;
  }
  const std::vector<std::size_t> outlookPhones = header.Present(kOutlookPhones);
  if (header.Has("First Name") && header.Has("Last Name") && !outlookPhones.empty()) {
    map.export_name = "an Outlook export";
    AddAlternative(map.name, header.Present(kFirstMiddleLast));
    map.organisation = header.Present(kOutlookOrganisation);
    const std::optional<std::size_t> primary = header.Find("Primary Phone");
    for (const std::size_t column : outlookPhones) {
      PhoneColumn phone{column};
      // Where the header has no "Primary Phone", comparing with the empty optional gives false,
      // and no column is marked.
      phone.primary = column == primary;
      map.phones.push_back(phone);
    }
    AddAlternative(map.address, header.Present(kOutlookHomeAddress));
    AddAlternative(map.address, header.Present(kOutlookBusinessAddress));
    AddAlternative(map.address, header.Present(kOutlookOtherAddress));
    return map;
  }
  return std::nullopt;
}

// A field's columns as the command line names them, or else the usual ones the header has (all
// of them, or only the first): at least one must be there.
std::vector<std::size_t> ChosenColumns(const Header& header,
                                       const std::optional<std::vector<std::string>>& chosen,
                                       std::span<const std::string_view> usual, bool all,
                                       std::string_view field) {
  if (chosen) return header.Required(*chosen, field);
  std::vector<std::size_t> found = header.Present(usual);
  // This call is made for its exception: the first usual name is known to be absent, so Required
  // throws and the message names that column.
  if (found.empty()) return header.Required(std::vector{std::string(usual.front())}, field);
  // Must come before the sort, while `found` is still in order of preference. For the header "Full
  // Name,Name" it holds {1, 0} and keeps 1, the column "Name"; sorted first, it would keep 0.
  if (!all) found.resize(1);
  std::sort(found.begin(), found.end());  // in the header's order
  return found;
}

}  // namespace

CsvColumnMap MapCsvColumns(std::span<const std::string> names, const CsvColumnOptions& options,
                           const std::string& source) {
  const Header header(names, source);
  const std::optional<CsvColumnMap> known = KnownExport(header);
  // The three fields are then settled independently: naming a phone column for an Outlook export
  // leaves its name and address mapping as recognised. The export's name stays in the map even if
  // all three are replaced.
  CsvColumnMap map = known.value_or(CsvColumnMap{});
  if (!known || options.name) {
    map.name.clear();
    // The organisation goes with the name lists, since it stands in for an empty name. Left in
    // place, it would fill entries whose chosen name column is empty.
    map.organisation.clear();
    AddAlternative(map.name, ChosenColumns(header, options.name, kUsualName, false, "name"));
  }
  if (!known || options.phone) {
    map.phones.clear();
    // All usual phone columns are taken, since an entry may have several numbers, while name and
    // address take just the preferred one.
    for (const std::size_t column :
         ChosenColumns(header, options.phone, kUsualPhones, true, "phone")) {
      map.phones.push_back({column});
    }
  }
  if (!known || options.address) {
    map.address.clear();
    AddAlternative(map.address,
                   ChosenColumns(header, options.address, kUsualAddress, false, "address"));
  }
  return map;
}

}  // namespace qalvenor::tools
