#include "store/connection.h"

#include "store/ascii.h"
#include "store/database.h"

namespace qalvenor::store {

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::SetProvider(std::string_view provider) {
  provider_ = provider;
}

void Connection::Open(std::string_view connectionString, std::string_view userId,
                      std::string_view password, int options) {
  const std::string path(connectionString);
  auto fail = [&](std::string_view why) {
    return StoreError(ErrorKind::BadArgument, FailureMessage("Open", path, why));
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
  database_ = std::make_unique<Database>(path, busy_timeout_ms_, vfs_name_);
}

bool Connection::IsOpen() const noexcept {
  return database_ != nullptr;
}

void Connection::SetBusyTimeoutMs(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (database_) database_->SetBusyTimeoutMs(milliseconds);
}

Database& Connection::database() {
  if (!database_) throw StoreError(ErrorKind::NotOpen, "the connection is not open");
  return *database_;
}

}  // namespace qalvenor::store
