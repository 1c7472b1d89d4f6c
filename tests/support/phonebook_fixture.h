#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/entry.h"

namespace qalvenor::testing {

// An entry as the file holds it: each field text or null.
using qalvenor::Entry;

// The schema of a phone book, as the companion tool makes it.
inline constexpr const char* kPhoneBookSchema =
    "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" TEXT, "
    "\"ADDERSS\" TEXT)";

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a new phone book with these entries, in order, through a connection of its own.
void CreatePhoneBook(const std::filesystem::path& file, const std::vector<Entry>& entries,
                     const char* schema = kPhoneBookSchema);

// Runs SQL on the file through a connection of its own (a second program, to the code under test).
void ExecSql(const std::filesystem::path& file, const std::string& sql);

// Every entry of "PHON" in table order, read through a connection of its own.
std::vector<Entry> ReadPhoneBook(const std::filesystem::path& file);

// The same read without copying the texts: `visit` sees each entry in turn, viewing the read's
// memory, which is valid only during the call.
void VisitPhoneBook(const std::filesystem::path& file,
                    const std::function<void(const EntryView&)>& visit);

// The rows a query gives, each column's value as text (blobs as their bytes) or null, read through
// a connection of its own.
using Row = std::vector<std::optional<std::string>>;
std::vector<Row> QueryRows(const std::filesystem::path& file, const std::string& sql);

// The file's bytes, to show that a refused or unwritten file is unchanged.
std::string FileBytes(const std::filesystem::path& file);

// Writes `bytes` over the start of the file without emptying it first, as a holder renews its
// lock file (so a reader never sees it empty in between); makes the file if it is not there.
void WriteInPlace(const std::filesystem::path& file, const std::string& bytes);

// Whether this is CI's run (the CI environment variable is set), where something a test needs and
// cannot find (the shared Access fixtures, a server) fails the test instead of skipping it.
bool RunningInCi();

// Why a test cannot run without `needed`, or nothing when it is there.
std::optional<std::string> Missing(const std::filesystem::path& needed, const std::string& what);

}  // namespace qalvenor::testing

// Skips the test where `path` is missing, or fails it in CI's run.
#define QALVENOR_GTEST_NEED(path, what)                                     \
  if (const auto missing_ = ::qalvenor::testing::Missing((path), (what))) { \
    if (::qalvenor::testing::RunningInCi()) FAIL() << *missing_;            \
    GTEST_SKIP() << "SKIP: " << *missing_;                                  \
  }
#define QALVENOR_QTEST_NEED(path, what)                                     \
  if (const auto missing_ = ::qalvenor::testing::Missing((path), (what))) { \
    if (::qalvenor::testing::RunningInCi()) QFAIL(missing_->c_str());       \
    QSKIP(missing_->c_str());                                               \
  }
