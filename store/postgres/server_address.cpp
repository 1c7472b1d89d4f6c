#include "store/postgres/server_address.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "store/error.h"

namespace qalvenor::postgres {
namespace {

using store::ErrorKind;
using store::Failure;

// Settings that, left out of the address, libpq would read from the environment (PGHOSTADDR,
// PGPORT, PGOPTIONS, PGCLIENTENCODING) and that decide where the connection goes or how the
// table's texts arrive. An empty value counts as given, so the environment is not consulted; an
// empty port is the default port.
constexpr std::string_view kPinned[] = {"hostaddr", "port", "options"};

// The limits on waiting for the network, unless the address sets its own.
constexpr std::pair<std::string_view, std::string_view> kNetworkLimits[] = {
    {"connect_timeout", "10"},   {"keepalives", "1"},        {"keepalives_idle", "10"},
    {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "15000"}};
constexpr int kDefaultConnectSeconds = 10;

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};

std::string Quote(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The settings as a connection string: key='value' pairs separated by spaces.
std::string Joined(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string text;
  for (const auto& [key, value] : settings) {
    text += (text.empty() ? "" : " ") + key + "=" + Quote(value);
  }
  return text;
}

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& settings,
                        std::string_view keyword) {
  for (const auto& [key, value] : settings) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

}  // namespace

ServerAddress ServerAddress::Parse(std::string_view connectionString) {
  const std::string text(connectionString);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(text.c_str(), &error));
  if (!options) {
    std::string why = error ? error : "out of memory";
    PQfreemem(error);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw Failure(ErrorKind::BadArgument,
                  "the server address is not a libpq connection string: " + why);
  }
  ServerAddress address;
  for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
    if (option->val == nullptr) continue;
    const std::string keyword = option->keyword;
    // The password of a role, or of the key of a client certificate.
    if (keyword == "password" || keyword == "sslpassword") {
      throw Failure(ErrorKind::BadArgument,
                    "the server address holds a password, which a phone book file must never "
                    "keep; put it in libpq's password file (~/.pgpass) or use a service file, a "
                    "client certificate or peer authentication instead");
    }
    address.settings_.emplace_back(keyword, option->val);
  }
  const std::string* host = Find(address.settings_, "host");
  const std::string* database = Find(address.settings_, "dbname");
  if (host == nullptr || host->empty()) {
    throw Failure(ErrorKind::BadArgument,
                  "the server address names no host: give it (host=NAME, or a socket folder) so "
                  "that no environment variable chooses the server");
  }
  if (database == nullptr || database->empty()) {
    throw Failure(ErrorKind::BadArgument,
                  "the server address names no database: give it (dbname=NAME) so that no "
                  "environment variable chooses it");
  }
  address.text_ = Joined(address.settings_);
  const std::string* port = Find(address.settings_, "port");
  const std::string server = *host + (port && !port->empty() ? ":" + *port : std::string());
  address.name_ = "database '" + *database + "' on server '" + server + "'";
  address.short_ = *database + "@" + server;
  return address;
}

std::chrono::seconds ServerAddress::ConnectLimit() const {
  const std::string* given = Find(settings_, "connect_timeout");
  int seconds = kDefaultConnectSeconds;
  if (given) {
    // libpq's own reading: a whole number; 0 or less waits for ever, and less than 2 means 2.
    const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), seconds);
    if (error != std::errc() || end != given->data() + given->size()) seconds = kDefaultConnectSeconds;
    if (seconds <= 0) return std::chrono::hours(24 * 365);
    seconds = std::max(seconds, 2);
  }
  return std::chrono::seconds(seconds);
}

std::string ServerAddress::ConnectString() const {
  std::vector<std::pair<std::string, std::string>> settings = settings_;
  for (const std::string_view keyword : kPinned) {
    if (!Find(settings, keyword)) settings.emplace_back(keyword, "");
  }
  // The phone book's texts are UTF-8 whatever the environment's encoding.
  std::erase_if(settings, [](const auto& s) { return s.first == "client_encoding"; });
  settings.emplace_back("client_encoding", "UTF8");
  // Without limits an unreachable server, or a network that stops answering without closing the
  // connection, keeps the window waiting for minutes: the kernel gives up on a connection whose
  // data goes unacknowledged for 15 s, or that answers no keepalive probe for 10 + 3 * 5 s.
  for (const auto& [keyword, value] : kNetworkLimits) {
    if (!Find(settings, keyword)) settings.emplace_back(keyword, value);
  }
  if (!Find(settings, "application_name")) {
    settings.emplace_back("fallback_application_name", "qalvenor");
  }
  // A connection string, not keyword arrays: libpq takes an empty value in an array for one left
  // out, and would consult the environment for it.
  return Joined(settings);
}

}  // namespace qalvenor::postgres
