#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/sqlite/hold_file.h"
#include "store/sqlite/sharing.h"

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
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void SetProvider(std::string_view provider);

  // Opens the database file whose bare path is the connection string. User id and password must
  // be empty: the engine has no accounts.
  void Open(std::string_view connectionString, std::string_view userId = {},
            std::string_view password = {}, int options = adConnectUnspecified);
  bool IsOpen() const noexcept;

  // How long a write waits for another program's lock before it fails as busy.
  void SetBusyTimeoutMs(int milliseconds);

  // Whether other computers may reach the next file's folder: found from its file system unless
  // a test says otherwise. On such a folder every access to the file happens inside a hold of it
  // (a lock file beside it; see docs/reliability.md).
  void SetSharing(sqlite::Sharing sharing) { sharing_ = sharing; }
  // How long a hold that a computer stopped renewing keeps the others out before one of them
  // takes it over (30 s unless a test sets it).
  void SetStaleHoldMs(int milliseconds) { stale_hold_ms_ = milliseconds; }
  // Hears, every few tries, of a wait for another computer's hold of the next file.
  void SetHoldWaitObserver(sqlite::HoldWaitObserver observer) {
    hold_wait_observer_ = std::move(observer);
  }

  // The name of a registered SQLite VFS to open the next file through; empty for the default.
  // Tests use it to put a layer that injects I/O faults between the engine and the disk.
  void SetVfsName(std::string_view name) { vfs_name_ = name; }

  // Where the open phone book lies, for messages. Throws when the connection is not open.
  const std::string& Place() const;

  // The table `name` for a cursor that writes (`forWriting`) or only reads; it keeps what it
  // needs of the connection alive. Throws StoreError when the connection is not open and
  // store::Failure when the table cannot be used.
  std::shared_ptr<PhoneTable> OpenTable(std::string_view name, bool forWriting);

  // The open file, for benchmarks that measure the bare engine beside the store.
  sqlite::Database& database();

 private:
  std::string provider_;
  int busy_timeout_ms_;
  std::string vfs_name_;
  sqlite::Sharing sharing_ = sqlite::Sharing::Detect;
  int stale_hold_ms_;
  sqlite::HoldWaitObserver hold_wait_observer_;
  std::shared_ptr<sqlite::Database> database_;
  // For a linked file: the server's connection, the link, and the place named in messages.
  std::shared_ptr<postgres::Session> server_;
  std::unique_ptr<LinkRecord> link_;
  std::string server_place_;
};

}  // namespace qalvenor::store
