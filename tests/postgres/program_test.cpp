// The real program beside a linked db1.mdb: it opens the server's phone book with nothing to set,
// and a server it cannot reach is its start-up failure, naming the server.
#include <iostream>

#include "tests/postgres/pg_fixture.h"
#include "tests/reliability/program_run.h"
#include "tests/store/book.h"
#include "tools/linked_book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using reliability::CopyProgramInto;
using reliability::ProgramOutcome;
using reliability::WatchProgram;

constexpr std::chrono::milliseconds kWatch{4000};

TEST(LinkedProgram, StartsOnTheServersPhoneBook) {
  const std::optional<std::string> address = TestServerAddress();
  QALVENOR_REQUIRE_SERVER(address);
  ServerSchema schema(*address);
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreateLinkedBook(file, *address, schema.name(), NumberedEntries(3));
  const fs::path program = CopyProgramInto(dir.path());
  const ProgramOutcome outcome = WatchProgram(program, {}, Utf8(file), kWatch);
  EXPECT_FALSE(outcome.reported) << outcome.errors;
  EXPECT_FALSE(outcome.exited) << outcome.errors;
  std::cout << "FIGURE linked program: "
            << (!outcome.reported && !outcome.exited ? "started and ran " : "DID NOT START in ")
            << kWatch.count() << " ms on a linked phone book\n";
}

TEST(LinkedProgram, AServerItCannotReachIsItsStartUpFailureNamingTheServer) {
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  tools::CreateLinkFile(file.string(), {"host=/nonexistent/qalvenor-office dbname=office", "public",
                                        "PHON", "ID", "PHON_changes"});
  const fs::path program = CopyProgramInto(dir.path());
  const ProgramOutcome outcome = WatchProgram(program, {}, Utf8(file), kWatch);
  EXPECT_TRUE(outcome.reported) << outcome.errors;
  EXPECT_NE(outcome.errors.find("database 'office' on server '/nonexistent/qalvenor-office'"),
            std::string::npos)
      << outcome.errors;
}

}  // namespace
}  // namespace qalvenor::testing
