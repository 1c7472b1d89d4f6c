#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry.h"
#include "store/error.h"
#include "store/postgres/server_address.h"

struct pg_conn;
struct pg_result;

// The one layer of the project over libpq: a connection to a PostgreSQL server and the
// statements sent on it, every value bound as a parameter.
namespace qalvenor::postgres {

// A failure of the server or of the connection to it, in the server's words, with the kind the
// store reports and the server's SQLSTATE code (empty where the connection failed).
// A refused connection carries, as its remedy, the text to write where the message says: the line
// of the password file, or the file of trusted certificate authorities.
class Error : public store::Failure {
 public:
  Error(store::ErrorKind kind, const std::string& why, std::string sqlstate,
        std::string remedy = {})
      : store::Failure(kind, why), sqlstate_(std::move(sqlstate)), remedy_(std::move(remedy)) {}
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  const std::string& remedy() const noexcept { return remedy_; }
  bool ConnectionLost() const noexcept { return kind() == store::ErrorKind::ConnectionLost; }

 private:
  std::string sqlstate_;
  std::string remedy_;
};

// A parameter's value, owned by the statement it goes with: text or null.
using Param = std::optional<std::string>;
inline Param ParamOf(const Value& value) {
  return value ? Param(std::string(*value)) : std::nullopt;
}

// One statement and its parameters ($1, $2, ... in the SQL), each text or null. One that runs
// again and again (`often`) is prepared once per connection and then only executed, which spares
// the server parsing and planning it each time.
struct Query {
  std::string sql;
  std::vector<Param> params;
  bool often = false;
};

struct ResultDeleter {
  void operator()(pg_result* result) const noexcept;
};

// The rows of a finished statement, each value text or null; views stay valid while it lives.
class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* result) : result_(result) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  int Count() const noexcept;
  Value At(int row, int column) const noexcept;

 private:
  std::unique_ptr<pg_result, ResultDeleter> result_;
};

// A connection to the server of one address, made on first use and made again after it was lost.
// Failures are thrown as Error: ServerUnreachable when no connection can be made (or one of the
// kinds of the server's refusal: NoPassword, WrongPassword, UntrustedServer, UnknownRole,
// ServerRefused), ConnectionLost when it broke during a statement. No wait for the network is
// unbounded: connecting takes at most the address's connect limit, and a statement whose server
// sends nothing for 15 s counts the connection as lost.
class Session {
 public:
  explicit Session(ServerAddress address);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ServerAddress& address() const noexcept { return address_; }

  // Connects unless connected; a connection found broken is dropped and made again.
  void Connect();
  bool Connected() const noexcept;
  // Drops the connection; the next statement connects again.
  void Disconnect() noexcept;
  // The server process serving this connection (0 when not connected).
  int BackendPid() const noexcept;
  // Whether the connection is inside a transaction, or busy with a statement sent in one.
  bool InTransaction() const noexcept;

  Rows Run(const Query& query);
  Rows Run(std::string sql) { return Run(Query{std::move(sql), {}}); }
  // Sends the statements together and reads their results: one round trip for all. The first
  // statement that fails skips the rest; a transaction left open by the failure is rolled back.
  std::vector<Rows> RunTogether(std::span<const Query> queries);

  // A statement sent without waiting for its answer, which Receive then gives: the server works
  // on it while the caller works on the answer before. Nothing else runs in between.
  void Send(const Query& query);
  Rows Receive();

 private:
  [[noreturn]] void Fail(pg_result* result);
  [[noreturn]] void FailConnection(std::string_view doing, std::string why = {});
  void Drain() noexcept;
  void Flush();
  bool AwaitResult() noexcept;
  pg_result* NextResult(std::string_view doing);
  static std::string Silence();
  void RollBack() noexcept;

  ServerAddress address_;
  pg_conn* conn_ = nullptr;
  // The statements prepared on this connection, by their SQL, and how many names were given.
  std::map<std::string, std::string, std::less<>> prepared_;
  int names_given_ = 0;
};

}  // namespace qalvenor::postgres
