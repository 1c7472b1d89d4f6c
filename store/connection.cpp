#include "store/connection.h"

#include "store/error.h"
#include "store/sqlite/database.h"
#include "store/sqlite/file_check.h"
#include "store/sqlite/sqlite_table.h"
#include "util/text.h"

namespace qalvenor::store {
namespace {

constexpr std::string_view kOpen = "Open";

std::shared_ptr<sqlite::Database> OpenPhoneBookFile(const std::string& path,
                                                    const sqlite::OpenOptions& options) {
  try {
    sqlite::CheckIsPhoneBookFile(path);
  } catch (const Failure& failure) {
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()));
  }
  std::shared_ptr<sqlite::Database> database;
  try {
    database = std::make_shared<sqlite::Database>(path, options);
    database->ReadSchema();
  } catch (const sqlite::Error& error) {
    const Failure failure = sqlite::DescribeFailure(path, error, true);
    throw StoreError(failure.kind(), FailureMessage(kOpen, path, failure.what()));
  }
  return database;
}

}  // namespace

std::string FailureMessage(std::string_view operation, std::string_view place,
                           std::string_view why) {
  std::string message(operation);
  message += " failed on '";
  message += place;
  message += "': ";
  message += why;
  return message;
}

Connection::Connection() : busy_timeout_ms_(sqlite::kDefaultBusyTimeoutMs) {}
Connection::~Connection() = default;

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
  openOptions.busy_timeout_ms = busy_timeout_ms_;
  openOptions.vfs = vfs_name_;
  database_ = OpenPhoneBookFile(path, openOptions);
}

bool Connection::IsOpen() const noexcept {
  return database_ != nullptr;
}

void Connection::SetBusyTimeoutMs(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (database_) database_->SetBusyTimeoutMs(milliseconds);
}

sqlite::Database& Connection::database() {
  if (!database_) throw StoreError(ErrorKind::NotOpen, "the connection is not open");
  return *database_;
}

const std::string& Connection::Place() const {
  if (!database_) throw StoreError(ErrorKind::NotOpen, "the connection is not open");
  return database_->path();
}

std::shared_ptr<PhoneTable> Connection::OpenTable(std::string_view name, bool forWriting) {
  database();  // throws when the connection is not open
  return std::make_shared<sqlite::SqliteTable>(database_, name, forWriting);
}

}  // namespace qalvenor::store
