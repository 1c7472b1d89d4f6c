// The real program beside a linked db1.mdb: it opens the server's phone book with nothing to set,
// and a server it cannot reach is its start-up failure, naming the server.
#include <iostream>

#include "resources/messages.h"
#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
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

// Only the longest wait: a watch ends as soon as the program reports a failure or says it is ready.
constexpr std::chrono::milliseconds kWatch{60000};

TEST(LinkedProgram, StartsOnTheServersPhoneBook) {
  const std::optional<std::string> address = TestServerAddress();
  QALVENOR_REQUIRE_SERVER(address);
  ServerSchema schema(*address);
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreateLinkedBook(file, *address, schema.name(), NumberedEntries(3));
  const fs::path program = CopyProgramInto(dir.path());
  const ProgramOutcome outcome = WatchProgram(program, {}, Utf8(file), kWatch);
  EXPECT_TRUE(outcome.ready) << outcome.errors;
  EXPECT_FALSE(outcome.reported) << outcome.errors;
  EXPECT_FALSE(outcome.exited) << outcome.errors;
  std::cout << "FIGURE linked program: "
            << (outcome.ready && !outcome.reported ? "started and read " : "DID NOT START on ")
            << "a linked phone book\n";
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

namespace qalvenor::testing {
namespace {

// The UTF-8 of a message up to its first place to fill in: what the start-up line shows of it
// whatever the paths and names.
std::string Opening(std::u16string_view message) {
  std::string text;
  for (const char16_t c : message.substr(0, message.find_first_of(u"%\n"))) {  // no surrogates
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// The real program started on a link to `address`, with HOME in the test's folder: what its
// start-up failure line says.
reliability::ProgramOutcome StartOn(const TempDir& dir, const std::string& address) {
  const fs::path file = dir / "db1.mdb";
  fs::remove(file);
  tools::CreateLinkFile(file.string(), {address, "public", "PHON", "ID", "PHON_changes"});
  const fs::path program = CopyProgramInto(dir.path());
  return WatchProgram(program, {}, Utf8(file), kWatch);
}

// A role of the office server with a password of its own, dropped afterwards.
class OfficeRole {
 public:
  OfficeRole(const OfficeServer& office, const std::string& name, const std::string& password)
      : session_(postgres::ServerAddress::Parse(office.SuperuserAddress())), name_(name) {
    session_.Run("DROP ROLE IF EXISTS " + postgres::QuoteName(name_));
    session_.Run("CREATE ROLE " + postgres::QuoteName(name_) + " LOGIN PASSWORD '" + password +
                 "'");
  }
  ~OfficeRole() {
    try {
      session_.Run("DROP ROLE IF EXISTS " + postgres::QuoteName(name_));
    } catch (const std::exception&) {
    }
  }
  OfficeRole(const OfficeRole&) = delete;
  OfficeRole& operator=(const OfficeRole&) = delete;

 private:
  postgres::Session session_;
  std::string name_;
};

// Each way an office server turns a computer away is told apart at start-up, in Arabic, with what
// mends it; the password is never shown.
TEST(LinkedProgram, EachRefusedConnectionIsToldWithItsRemedy) {
  const std::optional<OfficeServer> office = TestOfficeServer();
  QALVENOR_REQUIRE_SERVER(office);
  OfficeRole role(*office, "qalvenor_desk", "desk-secret-4711");
  const std::string port = std::to_string(office->port);
  const std::string line = "localhost:" + port + ":postgres:qalvenor_desk:";
  struct Case {
    const char* name;
    std::string passwords;  // the password file's lines; none when empty
    std::string address;
    std::u16string_view reason;
    std::vector<std::string> shown;  // further texts the line must show
  };
  const Case cases[] = {
      {"no password file",
       "",
       office->Address("postgres", "qalvenor_desk"),
       resources::kStartupNoPassword,
       {line + "PASSWORD", "~/.pgpass", "0600", "%APPDATA%\\postgresql\\pgpass.conf"}},
      {"a wrong password",
       line + "not-the-secret-0815",
       office->Address("postgres", "qalvenor_desk"),
       resources::kStartupWrongPassword,
       {line + "PASSWORD"}},
      {"a certificate no trusted authority signed",
       line + "desk-secret-4711",
       "host=localhost port=" + port +
           " dbname=postgres user=qalvenor_desk sslmode=verify-full sslrootcert=" +
           office->OtherAuthority(),
       resources::kStartupUntrustedServer,
       {office->OtherAuthority(), "sslrootcert"}},
      {"no file of trusted authorities",
       line + "desk-secret-4711",
       "host=localhost port=" + port + " dbname=postgres user=qalvenor_desk sslmode=verify-full",
       resources::kStartupUntrustedServer,
       {"~/.postgresql/root.crt", "%APPDATA%\\postgresql\\root.crt"}},
      // The server asks no password of it (on the socket it trusts), so it says the role is
      // unknown; over scram it would not tell.
      {"a role the server does not know",
       "",
       "host=" + office->folder + " port=" + port + " dbname=postgres user=qalvenor_nobody_here",
       resources::kStartupUnknownRole,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedHome home(dir.path());
    if (!c.passwords.empty()) home.WritePasswordFile(c.passwords);
    const ProgramOutcome outcome = StartOn(dir, c.address);
    EXPECT_TRUE(outcome.reported) << outcome.errors;
    EXPECT_NE(outcome.errors.find(Opening(c.reason)), std::string::npos) << outcome.errors;
    for (const std::string& text : c.shown) {
      EXPECT_NE(outcome.errors.find(text), std::string::npos) << text << "\n" << outcome.errors;
    }
    EXPECT_EQ(outcome.errors.find("secret"), std::string::npos) << outcome.errors;
  }
}

// A role that may read the table but not write it opens the phone book; one that may not read it
// is told so, with the GRANT that mends it.
TEST(LinkedProgram, ARoleWithoutTheGrantsIsToldWhichGrantMendsIt) {
  const std::optional<std::string> address = TestServerAddress();
  QALVENOR_REQUIRE_SERVER(address);
  ServerSchema schema(*address);
  TempDir dir;
  const fs::path file = dir / "db1.mdb";
  CreateLinkedBook(file, *address, schema.name(), NumberedEntries(3));
  schema.Exec("DROP ROLE IF EXISTS qalvenor_reader");
  schema.Exec("CREATE ROLE qalvenor_reader LOGIN");
  schema.Exec("GRANT USAGE ON SCHEMA " + postgres::QuoteName(schema.name()) +
              " TO qalvenor_reader");
  const std::string reader = *address + " user=qalvenor_reader";
  const auto startOn = [&] {
    fs::remove(file);
    tools::CreateLinkFile(file.string(), {reader, schema.name(), "PHON", "ID", "PHON_changes"});
    return WatchProgram(CopyProgramInto(dir.path()), {}, Utf8(file), kWatch);
  };
  const ProgramOutcome refused = startOn();
  EXPECT_TRUE(refused.reported) << refused.errors;
  EXPECT_NE(refused.errors.find(Opening(resources::kStartupNotGranted)), std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find("GRANT SELECT ON"), std::string::npos) << refused.errors;

  schema.Exec("GRANT SELECT ON {T}, " + postgres::QualifiedName(schema.name(), "PHON_changes") +
              " TO qalvenor_reader");
  const ProgramOutcome reading = startOn();
  EXPECT_FALSE(reading.reported) << reading.errors;
  schema.Exec("DROP OWNED BY qalvenor_reader");
  schema.Exec("DROP ROLE qalvenor_reader");
}

}  // namespace
}  // namespace qalvenor::testing
