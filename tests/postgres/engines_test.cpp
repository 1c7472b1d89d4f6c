// The cursor's cases that hold on every engine (tests/store/cursor_cases.cpp), run on a phone
// book file linked to a table on the PostgreSQL test server.
#include <optional>
#include <sstream>

#include "tests/postgres/pg_fixture.h"
#include "tests/store/cursor_cases.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;

// A table in a schema of its own on the test server, changed by another program on a connection
// of its own.
class ServerEngine final : public CursorEngine {
 public:
  explicit ServerEngine(std::string address) : address_(std::move(address)), schema_(address_) {}

  void Make(const fs::path& file, const std::vector<Entry>& entries) override {
    CreateLinkedBook(file, address_, schema_.name(), entries);
  }
  void Other(const fs::path&, std::string sql) override { schema_.Exec(sql); }
  std::vector<Entry> Stored(const fs::path&) override { return schema_.Read(); }
  std::string Everything(const fs::path&) override {
    std::ostringstream out;
    for (const Entry& entry : schema_.Read()) PrintTo(entry, &out);
    return out.str();
  }
  std::string Place(const fs::path&) override {
    return "table \"" + schema_.name() + "\".\"PHON\" in the " + schema_.session().address().Name();
  }

 private:
  std::string address_;
  ServerSchema schema_;
};

void StartServerEngine(std::unique_ptr<CursorEngine>& engine) {
  const std::optional<std::string> address = TestServerAddress();
  QALVENOR_REQUIRE_SERVER(address);
  engine = std::make_unique<ServerEngine>(*address);
}

INSTANTIATE_TEST_SUITE_P(Postgres, CursorCases,
                         ::testing::Values(EngineUnderTest{"LinkedTable", StartServerEngine}),
                         EngineName);

}  // namespace
}  // namespace qalvenor::testing
