#include "tests/postgres/pg_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "store/postgres/transaction.h"
#include "tools/linked_book.h"

extern char** environ;

namespace qalvenor::testing {

std::string TestServerFolder() {
  return QALVENOR_PG_DIR;
}

std::optional<std::string> TestServerAddress() {
  static const std::optional<std::string> address = []() -> std::optional<std::string> {
    const std::string text =
        "host=" + TestServerFolder() + " port=5432 dbname=qalvenor user=postgres";
    try {
      postgres::Session session(postgres::ServerAddress::Parse(text));
      session.Connect();
      return text;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }();
  return address;
}

std::string OfficeServer::SuperuserAddress() const {
  return "host=" + folder + " port=" + std::to_string(port) + " dbname=postgres user=postgres";
}

std::string OfficeServer::Address(const std::string& database, const std::string& role) const {
  return "host=localhost port=" + std::to_string(port) + " dbname=" + database + " user=" + role +
         " sslmode=verify-full sslrootcert=" + Authority();
}

std::optional<OfficeServer> TestOfficeServer() {
  static const std::optional<OfficeServer> server = []() -> std::optional<OfficeServer> {
    OfficeServer office{QALVENOR_OFFICE_DIR, 0};
    std::ifstream port(office.folder + "/port");
    if (!(port >> office.port)) return std::nullopt;
    try {
      postgres::Session session(postgres::ServerAddress::Parse(office.SuperuserAddress()));
      session.Connect();
      return office;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }();
  return server;
}

ScopedHome::ScopedHome(const std::filesystem::path& home) : home_(home) {
  if (const char* old = std::getenv("HOME")) old_ = old;
  ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (old_) {
    ::setenv("HOME", old_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

void ScopedHome::WritePasswordFile(const std::string& lines) const {
  const std::filesystem::path file = home_ / ".pgpass";
  std::ofstream(file) << lines << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

namespace {

// A statement of the tests' other program, run once more on a new connection where the server
// dropped the old one (a test stopped or killed it).
template <typename Fn>
auto Again(Fn&& fn) {
  try {
    return fn();
  } catch (const postgres::Error& error) {
    if (!error.ConnectionLost()) throw;
  }
  return fn();
}

}  // namespace

ServerSchema::ServerSchema(const std::string& address)
    : session_(std::make_unique<postgres::Session>(postgres::ServerAddress::Parse(address))) {
  std::random_device random;
  name_ = "test_" + std::to_string(random()) + "_" + std::to_string(random());
  session_->Run("CREATE SCHEMA " + postgres::QuoteName(name_));
}

ServerSchema::~ServerSchema() {
  try {
    session_->Run("DROP SCHEMA " + postgres::QuoteName(name_) + " CASCADE");
  } catch (const std::exception&) {
    // A test that stopped the server leaves its schema in a cluster removed after the run.
  }
}

void ServerSchema::Exec(const std::string& sql, const std::string& table) {
  std::string text = sql;
  const std::string qualified = postgres::QualifiedName(name_, table);
  for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
    text.replace(at, 3, qualified);
    at += qualified.size();
  }
  Again([&] { return session_->Run(text); });
}

std::vector<Entry> ServerSchema::Read(const std::string& table) {
  const postgres::Rows rows = Again([&] {
    return session_->Run("SELECT " + postgres::FieldListSql() + " FROM " +
                         postgres::QualifiedName(name_, table) + " ORDER BY \"ID\"");
  });
  std::vector<Entry> entries;
  for (int i = 0; i < rows.Count(); ++i) {
    entries.push_back(EntryView{rows.At(i, 0), rows.At(i, 1), rows.At(i, 2)}.Owned());
  }
  return entries;
}

void CreateLinkedBook(const std::filesystem::path& file, const std::string& address,
                      const std::string& schema, const std::vector<Entry>& entries,
                      const std::string& table, const std::string& linkAddress) {
  postgres::Session session(postgres::ServerAddress::Parse(address));
  postgres::Transaction transaction(session);
  transaction.Begin();
  store::LinkRecord link = postgres::PrepareServerTable(session, schema, table);
  postgres::EntryUploader uploader(session, link);
  for (const Entry& entry : entries) uploader.Add(entry.View());
  uploader.Flush();
  transaction.Commit();
  if (!linkAddress.empty()) link.server = postgres::ServerAddress::Parse(linkAddress).Text();
  tools::CreateLinkFile(file.string(), link);
}

bool ServerScript(const std::string& action, const std::string& folder) {
  std::vector<std::string> args = {"/bin/bash", QALVENOR_PG_SERVER_SCRIPT, action, folder};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qalvenor::testing
