#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/entry.h"
#include "store/postgres/session.h"

namespace qalvenor::testing {

using qalvenor::Entry;

// The folder of the server that the test fixture started, and its address; none when no server
// answers there.
std::string TestServerFolder();
std::optional<std::string> TestServerAddress();

// Skips the test with a message, or fails it when CI is set, unless the test server answers.
#define QALVENOR_REQUIRE_SERVER(address)                                                       \
  do {                                                                                         \
    if (!(address)) {                                                                          \
      if (std::getenv("CI")) FAIL() << "CI is set, but the PostgreSQL test server is missing"; \
      GTEST_SKIP() << "no PostgreSQL test server answers in " << TestServerFolder();           \
    }                                                                                          \
  } while (false)

// A schema of one test's own on a server, dropped with everything in it when the object goes.
class ServerSchema {
 public:
  explicit ServerSchema(const std::string& address);
  ~ServerSchema();
  ServerSchema(const ServerSchema&) = delete;
  ServerSchema& operator=(const ServerSchema&) = delete;

  const std::string& name() const { return name_; }
  // A connection of its own: another program, to the code under test.
  postgres::Session& session() { return *session_; }
  // Runs SQL in which {T} stands for the table (quoted and qualified).
  void Exec(const std::string& sql, const std::string& table = "PHON");
  // The table's entries in the order of its key "ID".
  std::vector<Entry> Read(const std::string& table = "PHON");

 private:
  std::string name_;
  std::unique_ptr<postgres::Session> session_;
};

// Makes, in the schema, the server table `table` with these entries and, at `file`, a phone book
// file linked to it: what 'qalvenor-db link' makes. The link names `linkAddress` where one is
// given (a relay in front of the server), `address` otherwise.
void CreateLinkedBook(const std::filesystem::path& file, const std::string& address,
                      const std::string& schema, const std::vector<Entry>& entries,
                      const std::string& table = "PHON", const std::string& linkAddress = {});

// The tests' office server: TLS on 127.0.0.1 with scram for every TCP connection, its superuser
// on the Unix socket in its folder; none when it does not answer.
struct OfficeServer {
  std::string folder;
  int port = 0;
  // The superuser's address, on the socket.
  std::string SuperuserAddress() const;
  // An address over TCP and TLS, checked against the test's certificate authority.
  std::string Address(const std::string& database, const std::string& role) const;
  std::string Authority() const { return folder + "/ca.pem"; }
  std::string OtherAuthority() const { return folder + "/other-ca.pem"; }
};
std::optional<OfficeServer> TestOfficeServer();

// HOME set to a folder of the test's own while the object lives (libpq reads its password file
// and certificates from there).
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  // Writes libpq's password file, mode 0600.
  void WritePasswordFile(const std::string& lines) const;

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_;
};

// Runs the test server's script (start, stop, halt or resume) for a folder; true when it succeeded.
bool ServerScript(const std::string& action, const std::string& folder);

}  // namespace qalvenor::testing
