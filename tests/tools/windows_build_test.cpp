// What the Windows build of qalvenor-db leaves out is refused as a wrong command line (exit
// status 2), saying which library it was built without, and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

TEST(WindowsBuild, AccessAndCsvImportAndLinkAreRefusedAsAWrongCommandLine) {
  const TempDir dir;
  const std::string book = Utf8FromPath(dir / "db1.mdb");
  CreatePhoneBook(dir / "db1.mdb", {{"سارة", "0551234871", "جدة"}});
  WriteFile(dir / "old.mdb", std::string(4096, '\0'));
  WriteFile(dir / "contacts.csv", "Name,phon,ADDERSS\r\nعلي,0501,الرياض\r\n");
  const std::string before = FileBytes(dir / "db1.mdb");
  const struct {
    std::vector<std::string> args;
    std::string library;
  } cases[] = {
      {{"import", Utf8FromPath(dir / "old.mdb"), book}, "libmdb"},
      {{"import", Utf8FromPath(dir / "contacts.csv"), book}, "libcsv"},
      {{"link", "host=db.example dbname=office", book}, "libpq"},
  };
  for (const auto& c : cases) {
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, 2) << c.args[0] << " " << c.args[1] << ": " << result.err;
    EXPECT_NE(result.err.find(c.library), std::string::npos) << result.err;
    EXPECT_EQ(FileBytes(dir / "db1.mdb"), before);
  }
}

}  // namespace
}  // namespace qalvenor::testing
