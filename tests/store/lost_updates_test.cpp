// Two processes edit the same entry of a phone book file through the store at the same time; see
// two_editors.h.
#include "tests/store/book.h"
#include "tests/store/two_editors.h"

namespace qalvenor::testing {
namespace {

TEST(NoLostUpdates, TwoProcessesEditingOneEntry) {
  TempDir dir;
  const std::filesystem::path file = dir / "db1.mdb";
  CreatePhoneBook(file, {{"shared entry", "0", "nobody"}, {"another entry", "x", "y"}});
  ExpectTwoEditorsLoseNothing(
      file, dir.path(), QALVENOR_CONTENDER, 500, [&] { return ReadPhoneBook(file); },
      "no-lost-updates");
}

}  // namespace
}  // namespace qalvenor::testing
