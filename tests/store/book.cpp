/*
 * Opens a phone book file as a connection plus cursor and turns what the cursor stands on into
 * entries that tests can compare and print. Reads go through one path: a walk moves the cursor and
 * takes a view of each entry, and the copying variants call Owned() on that view. Walking moves
 * the caller's cursor, so a test that needs its position must set it again.
 */
#include "tests/store/book.h"

#include <algorithm>
#include <utility>

namespace qalvenor::testing {
std::string Utf8(const std::filesystem::path& path) {
  // u8string() yields char8_t text, which does not convert to std::string, so the bytes are copied
  // one by one, unchanged.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Book::Book(const std::filesystem::path& file, int lockType, store::ConnectionOptions options)
    : connection(std::move(options)) {
  connection.SetProvider(kProvider);
  connection.Open(Utf8(file), "", "", store::adConnectUnspecified);
  cursor.Open("PHON", connection, store::adOpenStatic, lockType, store::adCmdUnspecified);
}

store::ConnectionOptions ThroughFileLayer(std::string_view name) {
  store::ConnectionOptions options;
  options.file_layer = name;
  return options;
}

Entry Current(const store::Recordset& cursor) {
  return CurrentView(cursor).Owned();
}

EntryView CurrentView(const store::Recordset& cursor) {
  const store::Fields fields = cursor.GetFields();
  return {fields.Item("Name").GetValue(), fields.Item("phon").GetValue(),
          fields.Item("ADDERSS").GetValue()};
}

std::vector<Entry> Walk(store::Recordset& cursor) {
  std::vector<Entry> entries;
  VisitWalk(cursor, [&](const EntryView& entry) { entries.push_back(entry.Owned()); });
  return entries;
}

void VisitWalk(store::Recordset& cursor, const std::function<void(const EntryView&)>& visit) {
  // An empty table returns here, before MoveFirst, and visit is never called.
  if (cursor.RecordCount() == 0) return;
  cursor.MoveFirst();
  while (!cursor.Eof()) {
    visit(CurrentView(cursor));
    cursor.MoveNext();
  }
}

std::vector<std::string> DirectoryListing(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    names.push_back(Utf8(item.path().filename()));
  }
  // directory_iterator gives no fixed order; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Entry> NumberedEntries(int count, const std::string& prefix) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // Numbering starts at 0: i = 7 gives "entry 7", "07", "street 7" with the default prefix.
    entries.push_back({prefix + n, "0" + n, "street " + n});
  }
  return entries;
}

void PrintTo(const Entry& entry, std::ostream* out) {
  // Null prints bare and an empty text prints in quotes, so the two differ; 81 bytes or more print
  // as a size only.
  auto field = [&](const std::optional<std::string>& value) {
    if (!value) {
      *out << "null";
    } else if (value->size() > 80) {
      *out << "<" << value->size() << " bytes>";
    } else {
      *out << ::testing::PrintToString(*value);
    }
  };
  *out << "{";
  field(entry.name);
  *out << ", ";
  field(entry.phone);
  *out << ", ";
  field(entry.address);
  *out << "}";
}

}  // namespace qalvenor::testing
