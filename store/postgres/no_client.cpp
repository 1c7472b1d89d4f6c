// The server layer of a build without libpq (the Windows build): a server address is refused as
// it is read, so neither a link can be made nor a linked phone book opened, and no session is
// ever made.
#include "store/error.h"
#include "store/postgres/server_address.h"
#include "store/postgres/session.h"

namespace qalvenor::postgres {
namespace {

[[noreturn]] void NoClient() {
  throw store::Failure(store::ErrorKind::ServerUnreachable,
                       "this build has no PostgreSQL client library (libpq), so it cannot reach "
                       "the server of a linked phone book");
}

}  // namespace

ServerAddress ServerAddress::Parse(std::string_view) {
  NoClient();
}

std::string ServerAddress::ConnectString() const {
  NoClient();
}

void ResultDeleter::operator()(pg_result*) const noexcept {}
int Rows::Count() const noexcept {
  return 0;
}
Value Rows::At(int, int) const noexcept {
  return std::nullopt;
}

Session::Session(ServerAddress address) : address_(std::move(address)) {}
Session::~Session() = default;
bool Session::Connected() const noexcept {
  return false;
}
int Session::BackendPid() const noexcept {
  return 0;
}
bool Session::InTransaction() const noexcept {
  return false;
}
void Session::Disconnect() noexcept {}
void Session::Connect() {
  NoClient();
}
void Session::FailConnection(std::string_view, std::string) {
  NoClient();
}
void Session::Fail(pg_result*) {
  NoClient();
}
void Session::Drain() noexcept {}
Rows Session::Run(const Query&) {
  NoClient();
}
void Session::Send(const Query&) {
  NoClient();
}
Rows Session::Receive() {
  NoClient();
}
std::vector<Rows> Session::RunTogether(std::span<const Query>) {
  NoClient();
}

}  // namespace qalvenor::postgres
