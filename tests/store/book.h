#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/recordset.h"
#include "tests/support/phonebook_fixture.h"

namespace qalvenor::testing {

inline constexpr std::string_view kProvider = "microsoft.jet.oledb.4.0;";

// The field lists and value lists that AddNew and Update take.
using Fields = std::vector<std::string_view>;
using Values = std::vector<Value>;

// A path as the store takes it: UTF-8 text.
std::string Utf8(const std::filesystem::path& path);

// A connection and its cursor over "PHON", opened as start-up opens them.
struct Book {
  explicit Book(const std::filesystem::path& file, int lockType = store::adLockPessimistic,
                store::ConnectionOptions options = {});
  store::Connection connection;
  store::Recordset cursor;
};

// The default options, with the file opened through the engine file layer `name` (a test layer).
store::ConnectionOptions ThroughFileLayer(std::string_view name);

// The cursor's entries from first to last, walked with MoveFirst, MoveNext and field reads; the
// cursor ends past the last entry.
std::vector<Entry> Walk(store::Recordset& cursor);

// The same walk without copying the texts: `visit` sees each entry in turn, viewing the cursor's
// memory.
void VisitWalk(store::Recordset& cursor, const std::function<void(const EntryView&)>& visit);

// The current entry's three fields.
Entry Current(const store::Recordset& cursor);

// The same, viewing the cursor's memory.
EntryView CurrentView(const store::Recordset& cursor);

// The file names in a directory, to show that nothing was created beside a file.
std::vector<std::string> DirectoryListing(const std::filesystem::path& directory);

// Entries with names "<prefix>0", "<prefix>1", ... and matching phones and addresses.
std::vector<Entry> NumberedEntries(int count, const std::string& prefix = "entry ");

// Prints an entry readably in a failed expectation.
void PrintTo(const Entry& entry, std::ostream* out);

// Runs `operation`, expecting a StoreError of `kind`; returns its message.
template <typename Operation>
std::string ErrorOf(store::ErrorKind kind, Operation&& operation);

}  // namespace qalvenor::testing

#include <gtest/gtest.h>

namespace qalvenor::testing {

template <typename Operation>
std::string ErrorOf(store::ErrorKind kind, Operation&& operation) {
  try {
    operation();
  } catch (const store::StoreError& error) {
    EXPECT_EQ(static_cast<int>(error.kind()), static_cast<int>(kind)) << error.what();
    return error.what();
  }
  ADD_FAILURE() << "the operation succeeded; a failure was expected";
  return {};
}

}  // namespace qalvenor::testing
