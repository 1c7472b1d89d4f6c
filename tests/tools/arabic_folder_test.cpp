// qalvenor-db started as a program of its own on a folder whose name is Arabic with spaces: the
// path goes through the command line, the file system and the engine whole, on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/support/phonebook_fixture.h"
#include "tests/tools/tool_runner.h"
#include "util/text.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ToolResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch) {
  ToolProcess tool(args, scratch);
  const int status = tool.Wait(60s);
  return {status, tool.Out(), tool.Err()};
}

TEST(ArabicFolder, ProgramMakesFillsChecksAndExportsAPhoneBookThere) {
  const TempDir dir;
  const fs::path folder = dir.path() / PathFromUtf8("دفتر الهاتف للمكتب");
  fs::create_directory(folder);
  const fs::path book = folder / PathFromUtf8("db1 نسخة.mdb");
  const std::string bookText = Utf8FromPath(book);

  ToolResult run = RunProgram({"create", bookText}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadPhoneBook(book).empty());

  const fs::path sample = folder / PathFromUtf8("عينة.mdb");
  run = RunProgram({"sample", "--count", "25", "--seed", "7", Utf8FromPath(sample)}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadPhoneBook(sample).size(), 25u);

  run = RunProgram({"check", Utf8FromPath(sample)}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("25"), std::string::npos) << run.out;

  // Out as vCard and back in through the same folder; out as CSV, one line per entry.
  const fs::path cards = folder / PathFromUtf8("جهات الاتصال.vcf");
  run = RunProgram({"export", Utf8FromPath(sample), Utf8FromPath(cards)}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunProgram({"import", "--keep-duplicates", Utf8FromPath(cards), bookText}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadPhoneBook(book).size(), 25u);

  const fs::path table = folder / PathFromUtf8("جدول.csv");
  run = RunProgram({"export", bookText, Utf8FromPath(table)}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = FileBytes(table);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 26u);  // the header and 25 entries

  // Nothing but the files asked for is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"db1 نسخة.mdb", "جدول.csv", "جهات الاتصال.vcf", "عينة.mdb"}));
}

}  // namespace
}  // namespace qalvenor::testing
