#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qalvenor::postgres {

// A server's address as a phone book link keeps it: a libpq connection string (keyword=value
// pairs or a postgresql:// URI), checked so that it names its host and database itself and
// carries no password.
class ServerAddress {
 public:
  // Throws store::Failure (BadArgument) saying what is wrong; the message never repeats the text
  // given, which might hold a secret.
  static ServerAddress Parse(std::string_view connectionString);

  // The address as keyword='value' pairs, for the link file.
  const std::string& Text() const noexcept { return text_; }
  // "database 'office' on server 'db.example:5432'", for messages.
  const std::string& Name() const noexcept { return name_; }
  // "office@db.example:5432", for messages in other languages.
  const std::string& Short() const noexcept { return short_; }

  // The connection string to connect with: the address's own settings, and explicit values for
  // every setting that libpq would otherwise take from a PG* environment variable and that could
  // send the connection to another server, port or table.
  std::string ConnectString() const;
  // How long a connection may take to be made: the address's connect_timeout, 10 s by default.
  std::chrono::seconds ConnectLimit() const;

 private:
  std::vector<std::pair<std::string, std::string>> settings_;
  std::string text_;
  std::string name_;
  std::string short_;
};

}  // namespace qalvenor::postgres
