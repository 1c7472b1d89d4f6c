/*
 * Turns a connection string, which is a bare file path, into an open phone book and hands out its
 * table. Open checks its arguments, opens the file and, if the file holds a link, connects to the
 * server the link names. From then on the presence of server_ decides whether Place and OpenTable
 * answer for the server or for the file itself. Failures met while opening are rethrown as
 * StoreError or ServerError, with the operation and path put in front of the reason.
 */
#include "store/connection.h"

#include <utility>

#include "store/engine_database.h"
#include "store/error.h"
#include "store/link.h"
#include "store/postgres/pg_table.h"
#include "store/postgres/server_address.h"
#include "store/postgres/session.h"
#include "store/sqlite/database.h"
#include "store/sqlite/file_check.h"
#include "store/sqlite/link_file.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite_table.h"
#include "util/text.h"

namespace qalvenor::store {
namespace {

constexpr std::string_view kOpen = "Open";

// An open phone book file, and the link it holds instead of entries if it is one.
struct PhoneBookFile {
  std::shared_ptr<sqlite::Database> database;
  std::optional<LinkRecord> link;
};

// The file check runs before the engine is given the path. Its failure is caught separately
// because no Database exists yet that could describe it.
PhoneBookFile OpenPhoneBookFile(const std::string& path, const sqlite::OpenOptions& options) {
  try {
    sqlite::CheckIsPhoneBookFile(path);
  } catch (const Failure& failure) {
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()));
  }
  PhoneBookFile file;
  try {
    file.database = std::make_shared<sqlite::Database>(path, options);
    file.database->ReadSchema();
    file.link = sqlite::ReadLink(*file.database);
  } catch (const sqlite::Error& error) {
    // The pointer is still null when the Database constructor itself threw, so the failure is then
    // described from the path alone. An error from ReadSchema or ReadLink comes after the
    // assignment and is described by the open database.
    const Failure failure = file.database ? file.database->Describe(error, true)
                                          : sqlite::DescribeFailure(path, error, true);
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()));
  } catch (const Failure& failure) {
    // The holder is passed on so that a caller can still tell which computer keeps the file.
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()), failure.holder());
  }
  return file;
}

// Connects to the server a link names; the address was checked when the link was made and is
// checked again, so a file edited by hand cannot carry a password or leave the host open.
std::shared_ptr<postgres::Session> ConnectToServer(const std::string& path,
                                                   const LinkRecord& link) {
  // Declared outside both try blocks because the handlers around Connect read the server's short
  // name from it. An address that does not parse leaves no session to ask, so that failure is a
  // plain StoreError.
  std::shared_ptr<postgres::Session> session;
  try {
    session = std::make_shared<postgres::Session>(postgres::ServerAddress::Parse(link.server));
  } catch (const Failure& failure) {
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()));
  }
  try {
    session->Connect();
  } catch (const postgres::Error& failure) {
    throw ServerError(failure.kind(), FailureMessage(kOpen, path, failure.what()),
                      session->address().Short(), failure.remedy());
  } catch (const Failure& failure) {
    throw ServerError(failure.kind(), FailureMessage(kOpen, path, failure.what()),
                      session->address().Short());
  }
  return session;
}

}  // namespace

// For example, "Open", "book.db" and "there is no such file" give "Open failed on 'book.db': there
// is no such file".
std::string FailureMessage(std::string_view operation, std::string_view place,
                           std::string_view why) {
  std::string message(operation);
  message += " failed on '";
  message += place;
  message += "': ";
  message += why;
  return message;
}

Connection::Connection(ConnectionOptions options) : options_(std::move(options)) {}
Connection::~Connection() = default;

// Only stores the text; Open compares it. Without this call the provider is empty and Open refuses
// it.
void Connection::SetProvider(std::string_view provider) {
  provider_ = provider;
}

void Connection::Open(std::string_view connectionString, std::string_view userId,
                      std::string_view password, int options) {
  const std::string path(connectionString);
  auto fail = [&](std::string_view why) {
    return StoreError(ErrorKind::BadArgument, FailureMessage(kOpen, path, why));
  };
  if (!EqualsIgnoringCase(provider_, kEngineProvider)) {
    throw fail("the provider '" + provider_ + "' is not available; this engine is '" +
               std::string(kEngineProvider) + "'");
  }
  if (!userId.empty() || !password.empty()) {
    throw fail("this engine has no user accounts: the user id and password must be empty");
  }
  if (options != adConnectUnspecified) {
    throw fail("the options " + std::to_string(options) + " are not supported");
  }
  if (database_) throw fail("the connection is already open");
  sqlite::OpenOptions openOptions;
  openOptions.busy_timeout_ms = options_.busy_timeout_ms;
  openOptions.vfs = options_.file_layer;
  openOptions.sharing = options_.sharing;
  openOptions.stale_hold_ms = options_.stale_hold_ms;
  openOptions.on_hold_wait = options_.on_hold_wait;
  PhoneBookFile file = OpenPhoneBookFile(path, openOptions);
  if (file.link) {
    server_ = ConnectToServer(path, *file.link);
    server_place_ = server_->address().Name();
    link_ = std::make_unique<LinkRecord>(std::move(*file.link));
  }
  // Set last, since IsOpen and OpenDatabase go by this pointer: if the file or the server fails,
  // the connection still counts as closed and Open may be called again.
  database_ = std::move(file.database);
}

bool Connection::IsOpen() const noexcept {
  return database_ != nullptr;
}

sqlite::Database& Connection::OpenDatabase() {
  if (!database_) throw StoreError(ErrorKind::NotOpen, "the connection is not open");
  return *database_;
}

const std::string& Connection::Place() const {
  if (!database_) throw StoreError(ErrorKind::NotOpen, "the connection is not open");
  return server_ ? server_place_ : database_->path();
}

std::shared_ptr<PhoneTable> Connection::OpenTable(std::string_view name, bool forWriting) {
  OpenDatabase();  // throws when the connection is not open
  if (!server_) return std::make_shared<sqlite::SqliteTable>(database_, name, forWriting);
  // The link stands for the phone book's one table.
  if (!EqualsIgnoringCase(name, sqlite::kPhoneTable)) {
    throw Failure(ErrorKind::MissingTable, "the linked phone book has no table \"" +
                                               std::string(name) + "\", only \"PHON\"");
  }
  return std::make_shared<postgres::PgTable>(server_, *link_, forWriting);
}

sqlite::Database& DatabaseOf(Connection& connection) {
  return connection.OpenDatabase();
}

}  // namespace qalvenor::store
