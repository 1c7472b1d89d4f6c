#include "store/postgres/session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace qalvenor::postgres {
namespace {

using store::ErrorKind;

std::string Trimmed(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? "no reason given" : message;
}

ErrorKind KindOfState(std::string_view state) {
  if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03") {
    return ErrorKind::ConnectionLost;
  }
  if (state == "42P01") return ErrorKind::MissingTable;
  if (state == "42703") return ErrorKind::MissingField;
  if (state == "42501") return ErrorKind::NotGranted;
  if (state == "25006") return ErrorKind::ReadOnly;
  if (state == "53100") return ErrorKind::DiskFull;
  if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") {
    return ErrorKind::Busy;
  }
  if (state.starts_with("22")) return ErrorKind::BadArgument;
  return ErrorKind::Io;
}

// The values as libpq takes them: C strings, null for null. A text holding a NUL byte cannot
// travel as a text parameter (it would be cut short there), so it is refused.
std::vector<const char*> ParameterValues(const Query& query) {
  std::vector<const char*> values;
  values.reserve(query.params.size());
  for (const Param& value : query.params) {
    if (!value) {
      values.push_back(nullptr);
      continue;
    }
    if (value->find('\0') != std::string_view::npos) {
      throw Error(ErrorKind::BadArgument,
                  "a text holding a NUL character cannot be stored on the database server", "");
    }
    values.push_back(value->c_str());
  }
  return values;
}

// How long a statement waits for the server to send anything before the connection counts as
// lost: a network that stops answering without closing the connection (a half-open TCP
// connection) is noticed after this, whatever the kernel's own limits.
constexpr auto kServerSilence = std::chrono::seconds(15);

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes; false when it passed.
bool WaitForSocket(pg_conn* conn, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd socket{PQsocket(conn), events, 0};
    const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // libpq's next call reports the failure
  }
}

// The five-character SQLSTATE in a failed connection's message, which carries it (the errors are
// verbose while connecting) after the server's severity: "FATAL:  28P01: password ...".
std::string ConnectionState(std::string_view message) {
  for (std::size_t at = message.find(":  "); at != std::string_view::npos;
       at = message.find(":  ", at + 1)) {
    const std::string_view code = message.substr(at + 3, 6);
    if (code.size() == 6 && code[5] == ':' &&
        code.substr(0, 5).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
            std::string_view::npos) {
      return std::string(code.substr(0, 5));
    }
  }
  return "";
}

// What a failed connection tells the user to mend. libpq knows when the server asked a password
// and none was to be had; the server's refusals carry their SQLSTATE; the checks of the server's
// certificate happen in libpq and OpenSSL, which give only their words, matched narrowly here.
ErrorKind KindOfConnectionFailure(pg_conn* conn, std::string_view message,
                                  std::string_view state) {
  if (PQconnectionNeedsPassword(conn)) return ErrorKind::NoPassword;
  if (state == "28P01") return ErrorKind::WrongPassword;
  if (state == "28000" && message.find("role \"") != std::string_view::npos &&
      message.find("\" does not exist") != std::string_view::npos) {
    return ErrorKind::UnknownRole;
  }
  if (state.starts_with("28") || state == "3D000" || state == "42501") {
    return ErrorKind::ServerRefused;
  }
  // OpenSSL's refusal of the chain, or libpq's of a missing file of authorities. A certificate
  // for another name is not this: trusting another authority would not mend it.
  if (state.empty() && (message.find("certificate verify failed") != std::string_view::npos ||
                        (message.find("root certificate file \"") != std::string_view::npos &&
                         message.find("\" does not exist") != std::string_view::npos))) {
    return ErrorKind::UntrustedServer;
  }
  return ErrorKind::ServerUnreachable;
}

// A field of a line of libpq's password file, with its colons and backslashes escaped.
std::string PasswordFileField(const char* value) {
  std::string field;
  for (const char* c = value ? value : ""; *c; ++c) {
    if (*c == ':' || *c == '\\') field += '\\';
    field += *c;
  }
  return field;
}

// The line of libpq's password file that gives this connection's role its password, with
// PASSWORD standing for it: host:port:database:role:PASSWORD.
std::string PasswordFileLine(pg_conn* conn) {
  return PasswordFileField(PQhost(conn)) + ":" + PasswordFileField(PQport(conn)) + ":" +
         PasswordFileField(PQdb(conn)) + ":" + PasswordFileField(PQuser(conn)) + ":PASSWORD";
}

// The file of trusted certificate authorities the connection checked the server's certificate
// against: the address's sslrootcert, or libpq's default.
std::string RootCertificateFile(pg_conn* conn) {
  std::string file = "~/.postgresql/root.crt (on Windows %APPDATA%\\postgresql\\root.crt)";
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
      if (std::string_view(option->keyword) == "sslrootcert" && option->val && *option->val) {
        file = option->val;
      }
    }
    PQconninfoFree(options);
  }
  return file;
}

constexpr std::string_view kPasswordFiles =
    "libpq's password file (on Linux ~/.pgpass, which must have mode 0600: chmod 0600 ~/.pgpass; "
    "on Windows %APPDATA%\\postgresql\\pgpass.conf)";

// What mends a refused connection, for the message and, where a file or a line is to be written,
// that text alone (the remedy the window shows).
std::pair<std::string, std::string> Advice(ErrorKind kind, pg_conn* conn) {
  switch (kind) {
    case ErrorKind::NoPassword: {
      const std::string line = PasswordFileLine(conn);
      return {"no password for this role is known on this computer: put the line '" + line +
                  "', with the role's password in place of PASSWORD, into " +
                  std::string(kPasswordFiles),
              line};
    }
    case ErrorKind::WrongPassword: {
      const std::string line = PasswordFileLine(conn);
      return {"the password given for this role is not the one the server knows (or the role "
              "does not exist): correct the line '" +
                  line + "' in " + std::string(kPasswordFiles),
              line};
    }
    case ErrorKind::UntrustedServer: {
      const std::string file = RootCertificateFile(conn);
      return {"the server's certificate is not signed by an authority this computer trusts: put "
              "the certificate of the authority that signed it (a .pem file from the server's "
              "administrator) in " +
                  file + ", or link again with sslrootcert=FILE naming it in the address",
              file};
    }
    case ErrorKind::UnknownRole:
      return {"the server knows no role of the name the link gives (user=...): the server's "
              "administrator makes it (CREATE ROLE), or link again naming the right role",
              ""};
    case ErrorKind::ServerRefused:
      return {"the server refuses this computer, role or database: its administrator allows it "
              "in pg_hba.conf (or makes the database)",
              ""};
    default:
      return {"", ""};
  }
}

// A failed connection's message without the lines that name libpq's and the server's source.
std::string WithoutLocations(std::string message) {
  for (std::size_t at = message.find("LOCATION:"); at != std::string::npos;
       at = message.find("LOCATION:", at)) {
    const std::size_t end = message.find('\n', at);
    message.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
  return message;
}

// The server's notices (a schema dropped in cascade, a name cut short) are no failures; the store
// writes nothing of its own to the terminal.
void IgnoreNotice(void*, const char*) {}

}  // namespace

void ResultDeleter::operator()(pg_result* result) const noexcept {
  PQclear(result);
}

int Rows::Count() const noexcept {
  return result_ ? PQntuples(result_.get()) : 0;
}

Value Rows::At(int row, int column) const noexcept {
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

Session::Session(ServerAddress address) : address_(std::move(address)) {}

Session::~Session() {
  PQfinish(conn_);
}

bool Session::Connected() const noexcept {
  return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

int Session::BackendPid() const noexcept {
  return Connected() ? PQbackendPID(conn_) : 0;
}

bool Session::InTransaction() const noexcept {
  return Connected() && PQtransactionStatus(conn_) != PQTRANS_IDLE;
}

void Session::Disconnect() noexcept {
  prepared_.clear();
  PQfinish(conn_);
  conn_ = nullptr;
}

void Session::Connect() {
  if (Connected()) return;
  prepared_.clear();
  PQfinish(conn_);
  conn_ = PQconnectStart(address_.ConnectString().c_str());
  if (conn_ == nullptr) {
    throw Error(ErrorKind::ServerUnreachable, "out of memory connecting to " + address_.Name(), "");
  }
  // Verbose while connecting, so that the server's refusal carries its SQLSTATE.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
  const auto deadline = Clock::now() + address_.ConnectLimit();
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  bool late = false;
  while (PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    if (!WaitForSocket(conn_, polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      late = true;
      break;
    }
    polling = PQconnectPoll(conn_);
  }
  if (late || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why =
        late ? "the server did not answer within " +
                   std::to_string(std::chrono::seconds(address_.ConnectLimit()).count()) + " s"
             : WithoutLocations(Trimmed(PQerrorMessage(conn_)));
    const std::string state = late ? "" : ConnectionState(why);
    const ErrorKind kind =
        late ? ErrorKind::ServerUnreachable : KindOfConnectionFailure(conn_, why, state);
    const auto [advice, remedy] = Advice(kind, conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    const std::string refusal = kind == ErrorKind::ServerUnreachable
                                    ? "the " + address_.Name() + " cannot be reached: " + why
                                    : "the " + address_.Name() + " refused the connection: " + why;
    throw Error(kind, refusal + (advice.empty() ? "" : "\n" + advice), state, remedy);
  }
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  PQsetnonblocking(conn_, 1);
  PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
}

// Sends what libpq still holds, while the server takes it.
void Session::Flush() {
  for (;;) {
    const int left = PQflush(conn_);
    if (left == 0) return;
    if (left < 0) FailConnection("sending a statement");
    if (!WaitForSocket(conn_, POLLOUT | POLLIN, Clock::now() + kServerSilence)) {
      FailConnection("sending a statement", Silence());
    }
    if (!PQconsumeInput(conn_)) FailConnection("sending a statement");
  }
}

// Waits until the next result has arrived whole; false when the server sent nothing for too long.
bool Session::AwaitResult() noexcept {
  while (PQisBusy(conn_)) {
    if (!WaitForSocket(conn_, POLLIN, Clock::now() + kServerSilence)) return false;
    if (!PQconsumeInput(conn_)) return true;  // PQgetResult reports the broken connection
  }
  return true;
}

pg_result* Session::NextResult(std::string_view doing) {
  if (!AwaitResult()) FailConnection(doing, Silence());
  return PQgetResult(conn_);
}

std::string Session::Silence() {
  return "the server sent nothing for " + std::to_string(kServerSilence.count()) +
         " s (the network stopped answering)";
}

void Session::FailConnection(std::string_view doing, std::string why) {
  if (why.empty()) why = Trimmed(conn_ ? PQerrorMessage(conn_) : nullptr);
  // Dropped, so that the next statement connects again rather than trying a dead connection.
  Disconnect();
  throw Error(ErrorKind::ConnectionLost,
              "the connection to the " + address_.Name() + " was lost " + std::string(doing) +
                  ": " + why + "; the next command connects again",
              "");
}

void Session::Fail(pg_result* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string sqlstate = state ? state : "";
  const std::string why = Trimmed(PQresultErrorMessage(result));
  PQclear(result);
  const ErrorKind kind = KindOfState(sqlstate);
  if (!Connected() || kind == ErrorKind::ConnectionLost) {
    Disconnect();
    throw Error(ErrorKind::ConnectionLost,
                "the connection to the " + address_.Name() +
                    " was lost during the statement: " + why + "; the next command connects again",
                sqlstate);
  }
  throw Error(kind, why, sqlstate);
}

// Reads and drops whatever results are still to come, after a failure part way.
void Session::Drain() noexcept {
  if (!conn_) return;
  for (;;) {
    if (!AwaitResult()) {
      Disconnect();
      return;
    }
    pg_result* result = PQgetResult(conn_);
    if (result == nullptr) return;
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_PIPELINE_SYNC || PQstatus(conn_) != CONNECTION_OK) break;
  }
}

Rows Session::Run(const Query& query) {
  if (query.often) return std::move(RunTogether(std::span(&query, 1))[0]);
  Send(query);
  return Receive();
}

void Session::Send(const Query& query) {
  const std::vector<const char*> values = ParameterValues(query);
  Connect();
  if (!PQsendQueryParams(conn_, query.sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    FailConnection("sending a statement");
  }
  Flush();
}

Rows Session::Receive() {
  pg_result* result = NextResult("waiting for the server's answer");
  if (result == nullptr) FailConnection("waiting for the server's answer");
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Drain();
    Fail(result);
  }
  Drain();  // the null that ends the statement's results
  return Rows(result);
}

std::vector<Rows> Session::RunTogether(std::span<const Query> queries) {
  // Every value is checked before anything is sent, so a refused one leaves nothing half sent.
  std::vector<std::vector<const char*>> values;
  for (const Query& query : queries) values.push_back(ParameterValues(query));
  Connect();
  if (!PQenterPipelineMode(conn_)) FailConnection("starting a pipeline");
  // What the server answers, in order: a preparation or a statement.
  std::vector<bool> preparations;
  std::vector<std::pair<std::string, std::string>> preparing;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& query = queries[i];
    const int count = static_cast<int>(values[i].size());
    int sent = 0;
    if (!query.often) {
      sent = PQsendQueryParams(conn_, query.sql.c_str(), count, nullptr, values[i].data(), nullptr,
                               nullptr, 0);
    } else {
      auto known = prepared_.find(query.sql);
      std::string name = known != prepared_.end() ? known->second : std::string();
      if (name.empty()) {
        name = "qalvenor_" + std::to_string(++names_given_);
        if (!PQsendPrepare(conn_, name.c_str(), query.sql.c_str(), count, nullptr)) {
          FailConnection("sending statements");
        }
        preparations.push_back(true);
        preparing.emplace_back(query.sql, name);
      }
      sent = PQsendQueryPrepared(conn_, name.c_str(), count, values[i].data(), nullptr, nullptr, 0);
    }
    if (!sent) FailConnection("sending statements");
    preparations.push_back(false);
  }
  if (!PQpipelineSync(conn_)) FailConnection("sending statements");
  Flush();

  std::vector<Rows> rows;
  std::unique_ptr<pg_result, ResultDeleter> failed;
  for (const bool preparation : preparations) {
    pg_result* result = NextResult("waiting for the server's answer");
    if (result == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      PQclear(result);
      FailConnection("waiting for the server's answer");
    }
    const ExecStatusType status = PQresultStatus(result);
    if ((status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) && preparation) {
      PQclear(result);
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      rows.emplace_back(result);
    } else if (!failed && status != PGRES_PIPELINE_ABORTED) {
      failed.reset(result);
    } else {
      PQclear(result);
    }
    // Each statement's results end with a null.
    while (pg_result* extra = NextResult("waiting for the server's answer")) {
      PQclear(extra);
      if (PQstatus(conn_) != CONNECTION_OK) break;
    }
    if (PQstatus(conn_) != CONNECTION_OK) FailConnection("waiting for the server's answer");
  }
  Drain();  // up to the pipeline's end
  if (PQstatus(conn_) != CONNECTION_OK || !PQexitPipelineMode(conn_)) {
    FailConnection("ending a pipeline");
  }
  if (!failed) {
    prepared_.insert(preparing.begin(), preparing.end());
    return rows;
  }
  // A statement the table's new shape no longer fits is prepared again next time.
  prepared_.clear();
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) RollBack();
  Fail(failed.release());
}

// Ends the transaction a failed statement left open; a connection that fails meanwhile is dropped,
// and the failure already in hand is the one reported.
void Session::RollBack() noexcept {
  try {
    Run("ROLLBACK");
  } catch (const Error&) {
  }
}

}  // namespace qalvenor::postgres
