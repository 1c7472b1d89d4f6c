#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/connection_options.h"

namespace qalvenor::sqlite {
class Database;
}
namespace qalvenor::postgres {
class Session;
}

namespace qalvenor::store {

inline constexpr int adConnectUnspecified = -1;

// The provider text that names this engine: SQLite files, compared without regard to case.
inline constexpr std::string_view kEngineProvider = "microsoft.jet.oledb.4.0;";

class PhoneTable;
struct LinkRecord;

// A connection to one phone book file. It opens existing SQLite files only and never creates one.
// A file that links its table to a PostgreSQL server (made by 'qalvenor-db link') connects to
// that server instead, with nothing else to set.
class Connection {
 public:
  // `options` say how the file will be opened; the program keeps the defaults.
  explicit Connection(ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void SetProvider(std::string_view provider);

  // Opens the database file whose bare path is the connection string. User id and password must
  // be empty: the engine has no accounts.
  void Open(std::string_view connectionString, std::string_view userId = {},
            std::string_view password = {}, int options = adConnectUnspecified);
  bool IsOpen() const noexcept;

  // Where the open phone book lies, for messages. Throws when the connection is not open.
  const std::string& Place() const;

  // The table `name` for a cursor that writes (`forWriting`) or only reads; it keeps what it
  // needs of the connection alive. Throws StoreError when the connection is not open and
  // store::Failure when the table cannot be used.
  std::shared_ptr<PhoneTable> OpenTable(std::string_view name, bool forWriting);

 private:
  // Tests and benchmarks reach the open file's engine beside the store (engine_database.h).
  friend sqlite::Database& DatabaseOf(Connection& connection);
  // The open file; throws when the connection is not open.
  sqlite::Database& OpenDatabase();

  std::string provider_;
  ConnectionOptions options_;
  std::shared_ptr<sqlite::Database> database_;
  // For a linked file: the server's connection, the link, and the place named in messages.
  std::shared_ptr<postgres::Session> server_;
  std::unique_ptr<LinkRecord> link_;
  std::string server_place_;
};

}  // namespace qalvenor::store
