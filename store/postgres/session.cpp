#include "store/postgres/session.h"

#include <libpq-fe.h>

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
  if (state == "42501" || state == "25006") return ErrorKind::ReadOnly;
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

void Session::Disconnect() noexcept {
  prepared_.clear();
  PQfinish(conn_);
  conn_ = nullptr;
}

void Session::Connect() {
  if (Connected()) return;
  prepared_.clear();
  PQfinish(conn_);
  conn_ = PQconnectdb(address_.ConnectString().c_str());
  if (conn_ == nullptr) {
    throw Error(ErrorKind::ServerUnreachable, "out of memory connecting to " + address_.Name(), "");
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(ErrorKind::ServerUnreachable,
                "the " + address_.Name() + " cannot be reached: " + why, "");
  }
  PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
}

void Session::FailConnection(std::string_view doing) {
  const std::string why = Trimmed(conn_ ? PQerrorMessage(conn_) : nullptr);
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
  while (pg_result* result = PQgetResult(conn_)) {
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_PIPELINE_SYNC || PQstatus(conn_) != CONNECTION_OK) break;
  }
}

Rows Session::Run(const Query& query) {
  if (query.often) return std::move(RunTogether(std::span(&query, 1))[0]);
  Connect();
  const std::vector<const char*> values = ParameterValues(query);
  pg_result* result = PQexecParams(conn_, query.sql.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 0);
  if (result == nullptr) FailConnection("during the statement");
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result);
  return Rows(result);
}

void Session::Send(const Query& query) {
  const std::vector<const char*> values = ParameterValues(query);
  Connect();
  if (!PQsendQueryParams(conn_, query.sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    FailConnection("sending a statement");
  }
}

Rows Session::Receive() {
  pg_result* result = PQgetResult(conn_);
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

  std::vector<Rows> rows;
  std::unique_ptr<pg_result, ResultDeleter> failed;
  for (const bool preparation : preparations) {
    pg_result* result = PQgetResult(conn_);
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
    while (pg_result* extra = PQgetResult(conn_)) {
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
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  Fail(failed.release());
}

}  // namespace qalvenor::postgres
