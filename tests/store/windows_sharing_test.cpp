// How the Windows build tells a shared folder from a local one: a UNC path or a network drive
// is shared, and so is a drive the system cannot tell; a local disk is not.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/sqlite/sharing.h"
#include "tests/support/phonebook_fixture.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

TEST(WindowsSharing, UncPathsAndDrivesThatCannotBeToldCountAsShared) {
  for (const char* path : {"\\\\server\\share\\db1.mdb", "//server/share/db1.mdb",
                           "\\\\?\\UNC\\server\\share\\db1.mdb", "Q:\\no such drive\\db1.mdb"}) {
    EXPECT_TRUE(sqlite::MayBeShared(path)) << path;
  }
}

TEST(WindowsSharing, TheSystemDriveIsLocal) {
  const TempDir dir;
  CreatePhoneBook(dir.path() / "db1.mdb", {});
  const std::string book = Utf8FromPath(dir.path() / "db1.mdb");
  EXPECT_FALSE(sqlite::MayBeShared(book)) << book;
}

}  // namespace
}  // namespace qalvenor::testing
