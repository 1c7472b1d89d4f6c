#include "store/sqlite/database.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "store/sqlite/lease_vfs.h"
#include "store/sqlite/statement.h"
#include "util/text.h"

namespace qalvenor::sqlite {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

// The path as the engine is given it. Engines built to read URI names (as many system builds
// are, whatever the open flags say) take a name that begins with "file:" for an address whose
// options could choose another file or another way of opening it; "./" keeps it a path.
std::string EnginePath(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

int OpenFlags(OpenMode mode) {
  // Without CREATE: the engine fails where there is no file. NOMUTEX: a connection is only ever
  // used by one thread at a time, so the engine need not lock its own mutex around every call (a
  // full read of a large table makes several calls per field).
  const int access = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  return access | SQLITE_OPEN_NOMUTEX;
}

// Whether an I/O failure came from the system refusing to write the file: one made read-only or
// immutable after it was opened fails as a plain I/O error in the engine's words. Opening the
// file for update, without writing, tells.
bool WriteWasRefused(const std::string& path, int code) {
  if ((code & 0xff) != SQLITE_IOERR) return false;
  const fs::path file = PathFromUtf8(path);
  std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary);
  std::error_code ignored;
  return !probe.is_open() && fs::exists(file, ignored);
}

// Another computer's write may leave this computer's attribute cache behind the file for a
// moment (up to a second on FUSE), and the engine then finds the file shorter than its header
// says; the engine is opened again until the sizes agree or this much time has passed.
constexpr int kStaleSizeRetries = 30;
constexpr auto kStaleSizePause = std::chrono::milliseconds(100);

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often a kept hold looks whether it is wanted or idle long enough to let go.
constexpr auto kKeeperTick = std::chrono::milliseconds(100);
// After letting go of a hold that another process asked for, this process waits this long before
// it asks for the hold again, longer than a waiter's pause between two tries.
constexpr std::int64_t kYieldNs = 60'000'000;

}  // namespace

struct Database::Shared {
  Shared(const std::string& path, const OpenOptions& options)
      : served(!IsShared(options.sharing, path)),
        hold(LockFileFor(path), options.stale_hold_ms, served),
        vfs(hold, options.vfs),
        keep_ns(
            std::min<std::int64_t>(1'000'000'000, std::int64_t{options.stale_hold_ms} * 250'000)) {}
  // The file lies on this computer's own disk, which it may serve to others: the engine's pages
  // and locks are this computer's, so one connection lasts from hold to hold.
  bool served;
  HoldFile hold;
  LeaseVfs vfs;
  // This hold runs without a lock file: on this computer's disk, where this user cannot make one
  // (a read-only folder), and so cannot write the file either.
  bool unheld = false;
  std::int64_t keep_ns;  // how long a hold is kept after it ends
  int depth = 0;
  bool ran_out = false;  // the last hold ran out before it ended
  // Guards in_hold, and is held by the keeper while it looks at a kept hold and lets go of it.
  std::mutex mutex;
  // A hold is begun on one thread and may end on another (the cursor's reading thread), so the
  // mutex guards only this flag, not the whole hold.
  bool in_hold = false;
  // Another process asked for the hold while this one was inside it: it is let go as soon as
  // the hold ends, instead of being kept.
  bool asked = false;
  std::condition_variable hold_ended;
  bool kept = false;
  std::int64_t kept_since = 0;
  std::int64_t yield_until = 0;
  std::condition_variable wake;
  bool stopping = false;
  std::thread keeper;
};

ErrorKind KindOfEngineCode(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ErrorKind::ReadOnly;
    case SQLITE_FULL:
      return ErrorKind::DiskFull;
    case SQLITE_CORRUPT:
      return ErrorKind::Corrupt;
    case SQLITE_NOTADB:
      return ErrorKind::NotADatabase;
    default:
      return ErrorKind::Io;
  }
}

Database::Database(const std::string& path, const OpenOptions& options)
    : path_(path), options_(options) {
  if (options_.sharing == Sharing::Local) {
    Connect();
    return;
  }
  shared_ = std::make_unique<Shared>(path_, options_);
  shared_->keeper = std::thread([this] { LetGoWhenIdle(); });
}

Database::~Database() {
  if (shared_) {
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->stopping = true;
    }
    shared_->wake.notify_all();
    shared_->keeper.join();
    LetGo();
  }
  Disconnect();
}

sqlite3* Database::handle() const noexcept {
  return shared_ && shared_->depth == 0 ? nullptr : db_;
}

void Database::Connect() {
  const std::string enginePath = EnginePath(path_);
  const std::string& vfs = shared_ ? shared_->vfs.name() : options_.vfs;
  for (int attempt = 0;; ++attempt) {
    const int rc = sqlite3_open_v2(enginePath.c_str(), &db_, OpenFlags(options_.mode),
                                   vfs.empty() ? nullptr : vfs.c_str());
    if (rc != SQLITE_OK) {
      const Error error(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      Disconnect();
      throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    SetBusyTimeoutMs(options_.busy_timeout_ms);
    try {
      Exec("PRAGMA synchronous = FULL");
      // Before the first read, so that a journal left behind is rolled back in this mode too.
      if (shared_ && !shared_->served) Exec("PRAGMA journal_mode = " + JournalMode());
      // Reads the first page now, rolling back a journal that a computer which stopped while
      // writing left behind.
      if (shared_ && !shared_->served) ReadSchema();
      return;
    } catch (const Error& error) {
      Disconnect();
      if (!shared_ || shared_->served || (error.code() & 0xff) != SQLITE_CORRUPT ||
          attempt >= kStaleSizeRetries) {
        throw;
      }
    }
    std::this_thread::sleep_for(kStaleSizePause);
  }
}

void Database::Disconnect() noexcept {
  // close_v2: a statement still open is finalized with the connection instead of keeping it.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  // Out of the hold, another computer may change the file at any time.
  if (shared_) shared_->vfs.ForgetCounter();
}

bool Database::TakeAsked(Shared& shared) {
  const std::lock_guard<std::mutex> lock(shared.mutex);
  const bool asked = shared.asked;
  shared.asked = false;
  return asked;
}

void Database::EndOfHold(Shared& shared) noexcept {
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.in_hold = false;
  }
  shared.hold_ended.notify_one();
}

void Database::BeginHold() {
  if (!shared_ || shared_->depth++ > 0) return;
  Shared& shared = *shared_;
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.hold_ended.wait(lock, [&] { return !shared.in_hold; });
    shared.in_hold = true;
  }
  shared.ran_out = false;
  if (shared.kept) {
    shared.kept = false;
    // Held without a break since it was taken, so no other computer has written meanwhile and
    // the engine's pages are the file's.
    if (shared.hold.Valid() && !TakeAsked(shared)) {
      sqlite3_busy_timeout(db_, options_.busy_timeout_ms);
      return;
    }
    LetGo();
  }
  const std::int64_t wait = shared.yield_until - SteadyNs();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  try {
    // A hold whose holder stopped renewing it is taken over within the stale time and a little
    // more: a wait for it never gives up sooner.
    try {
      shared.hold.Take(std::max(options_.busy_timeout_ms,
                                HoldFile::LongestTakeOverMs(options_.stale_hold_ms)),
                       options_.on_hold_wait);
    } catch (const store::Failure& failure) {
      if (!shared.served || failure.kind() != ErrorKind::ReadOnly) throw;
      shared.unheld = true;
      shared.vfs.SetUnguarded(true);
    }
    if (shared.served) {
      if (db_ == nullptr) Connect();
    } else {
      platform::DropCachedData(path_);  // pages another computer's write may have left behind
      Connect();
      CheckAgainstServer();
    }
  } catch (...) {
    LetGo();
    --shared.depth;
    EndOfHold(shared);
    throw;
  }
}

void Database::EndHold() noexcept {
  if (!shared_ || --shared_->depth > 0) return;
  Shared& shared = *shared_;
  if (shared.unheld) {
    LetGo();
  } else if (!shared.hold.Valid()) {
    shared.ran_out = shared.hold.Taken();
    LetGo();
  } else if (std::uncaught_exceptions() > 0) {
    LetGo();  // the engine's connection is not kept after a failure
  } else if (TakeAsked(shared)) {
    LetGo();
    shared.yield_until = SteadyNs() + kYieldNs;
  } else {
    shared.kept = true;
    shared.kept_since = SteadyNs();
  }
  EndOfHold(shared);
}

std::string Database::JournalMode() const {
  return shared_ && !shared_->served ? "truncate" : "delete";
}

// A journal that a commit or a roll-back emptied is no write to roll back: it is removed while
// the hold still lasts, so that nothing is left beside the file. One that is not empty is left
// for the next holder to roll back, and one still open on another computer (a holder that was
// paused past its lease) for the next hold to remove.
void Database::RemoveEmptyJournal() noexcept {
  if (shared_->unheld || !shared_->hold.Valid()) return;
  const std::string journal = path_ + "-journal";
  try {
    const std::optional<std::string> start =
        platform::ReadFile(journal, 1, platform::Cache::Bypass);
    if (start && (start->empty() || (*start)[0] == '\0')) platform::Remove(journal);
  } catch (const platform::SystemError&) {
    // Left for a later holder: still open on another computer.
  }
}

void Database::LetGo() noexcept {
  if (!shared_->served) Disconnect();
  // Also on the serving computer, whose engine never empties a journal but may be the next to
  // hold after a computer that could not remove its own.
  RemoveEmptyJournal();
  shared_->unheld = false;
  shared_->vfs.SetUnguarded(false);
  shared_->hold.Release();
  shared_->kept = false;
}

void Database::LetGoWhenIdle() {
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.stopping) {
    shared.wake.wait_for(lock, kKeeperTick);
    if (shared.stopping) continue;
    // A process that keeps working inside its holds is asked there, so that it lets go at the
    // end of the hold it is in rather than keep it for the next.
    if (shared.in_hold) {
      if (shared.hold.Taken() && shared.hold.Wanted()) shared.asked = true;
      continue;
    }
    if (!shared.kept) continue;
    if (SteadyNs() - shared.kept_since >= shared.keep_ns || !shared.hold.Valid()) {
      LetGo();
    } else if (shared.asked || shared.hold.Wanted()) {
      shared.asked = false;
      LetGo();
      shared.yield_until = SteadyNs() + kYieldNs;
    }
  }
}

namespace {

// The database file's page size, from its header as `bytes` gives it; 0 where it gives none.
std::size_t PageSizeOf(const std::string& bytes) {
  if (bytes.size() < 100) return 0;
  const std::size_t size = (std::size_t{static_cast<unsigned char>(bytes[16])} << 8) |
                           static_cast<unsigned char>(bytes[17]);
  return size == 1 ? 65536 : size;
}

}  // namespace

bool Database::ReadsWhatTheServerHas() const {
  try {
    const std::optional<std::string> header = platform::ReadFile(path_, 100, platform::Cache::Use);
    const std::size_t bytes = std::max<std::size_t>(PageSizeOf(header.value_or("")), 100);
    const std::optional<std::string> local = platform::ReadFile(path_, bytes, platform::Cache::Use);
    const std::optional<std::string> server =
        platform::ReadFile(path_, bytes, platform::Cache::Bypass);
    if (!local || !server || *local != *server) return false;
    // The engine's own read of the header, through this computer's cache, against the server's.
    const std::optional<std::uint32_t> engine = shared_->vfs.Counter();
    return !engine || server->size() < kChangeCounterOffset + kChangeCounterBytes ||
           *engine == ChangeCounterOf(reinterpret_cast<const unsigned char*>(server->data()) +
                                      kChangeCounterOffset);
  } catch (const platform::SystemError& error) {
    throw store::Failure(ErrorKind::Io,
                         "the phone book cannot be read from the shared folder (" +
                             std::string(error.what()) + ")");
  }
}

void Database::CheckAgainstServer() {
  if (ReadsWhatTheServerHas()) return;
  // Pages this computer cached before another computer's write: dropped, and read again.
  Disconnect();
  platform::DropCachedData(path_);
  Connect();
  if (ReadsWhatTheServerHas()) return;
  throw store::Failure(
      ErrorKind::Io,
      "this computer reads the phone book on the shared folder other than the server keeps it, "
      "even after dropping its cache of the file (the folder is mounted with a cache of file "
      "data, such as sshfs's kernel_cache); nothing was written: mount the folder without "
      "caching file data");
}

void Database::ConfirmHold() {
  if (shared_ && !shared_->unheld) shared_->hold.Confirm();
}

void Database::CheckHoldAfterRead() const {
  if (shared_ && !shared_->unheld && !shared_->hold.Valid()) throw HoldLost();
}

store::Failure Database::HoldLost() const {
  store::Holder holder = shared_->hold.holder();
  std::string because = shared_->hold.LostBecause();
  if (because.empty()) {
    because = "its lease ran out (another computer may have taken it over" +
              (holder.computer.empty() ? std::string() : ": '" + holder.computer + "'") + ")";
    if (holder.computer.empty()) holder.lock = store::Holder::Lock::RanOut;
  }
  return {ErrorKind::HeldElsewhere,
          "this computer's hold of the phone book on a shared folder ended before the work was "
          "finished: " +
              because + "; nothing was stored",
          holder};
}

Hold::Hold(Database& db) : db_(db) {
  db_.BeginHold();
}

Hold::~Hold() {
  db_.EndHold();
}

void Database::SetBusyTimeoutMs(int milliseconds) {
  options_.busy_timeout_ms = milliseconds;
  // A kept connection takes it when a hold next begins (Connect sets it on a new one).
  if (sqlite3* engine = handle()) sqlite3_busy_timeout(engine, milliseconds);
}

void Database::Exec(const std::string& sql) {
  sqlite3* engine = handle();
  if (!engine) throw Error(SQLITE_MISUSE, "the phone book was reached outside its hold");
  Check(engine, sqlite3_exec(engine, sql.c_str(), nullptr, nullptr, nullptr));
}

void Database::ReadSchema() {
  const Hold hold(*this);
  Statement probe(*this, "SELECT count(*) FROM sqlite_schema");
  probe.Step();
}

std::int64_t Database::Changes() const noexcept {
  return sqlite3_changes64(db_);
}

std::int64_t Database::LastInsertRowId() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

bool Database::IsReadOnly() const noexcept {
  return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1;
}

std::int64_t Database::DataVersion() {
  if (!shared_ || shared_->served) {
    Statement pragma(*this, "PRAGMA data_version");
    pragma.Step();
    return pragma.ColumnInt(0);
  }
  // The change counter in the file's header, which every committed write that changed the file
  // moves on. The hold keeps every other computer's writes out while it is read, and while the
  // hold lasts the counter the engine last read or wrote is still the file's.
  if (!db_) throw Error(SQLITE_MISUSE, "the phone book was reached outside its hold");
  if (const std::optional<std::uint32_t> counter = shared_->vfs.Counter()) return *counter;
  sqlite3_file* file = nullptr;
  Check(db_, sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file));
  if (file == nullptr || file->pMethods == nullptr) {
    throw Error(SQLITE_IOERR, "the file's change counter cannot be read");
  }
  unsigned char bytes[kChangeCounterBytes] = {};
  const int rc = file->pMethods->xRead(file, bytes, kChangeCounterBytes, kChangeCounterOffset);
  if (rc != SQLITE_OK) throw Error(rc, "the file's change counter cannot be read");
  return ChangeCounterOf(bytes);
}

std::int64_t Database::VersionAfterOwnWrite(std::int64_t before) {
  // The local version does not move for this connection's own writes. The file's counter moves
  // on only where the write changed a page: storing the values already there leaves it as it was.
  return shared_ && !shared_->served ? DataVersion() : before;
}

std::size_t Database::FileBytes() const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(PathFromUtf8(path_), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

store::Failure Database::Describe(const Error& error, bool opening) const {
  // A hold that ran out refuses the engine's writes; that, not the engine's words, is the cause.
  if (shared_ && !shared_->unheld &&
      (shared_->ran_out || (shared_->depth > 0 && !shared_->hold.Valid()))) {
    return HoldLost();
  }
  if (shared_ && !shared_->unheld && (error.code() & 0xff) == SQLITE_CANTOPEN && !opening) {
    return {ErrorKind::Io, "the shared folder refused to make or open the phone book's journal "
                           "file '" + path_ + "-journal' (tried again while this computer held "
                           "the phone book); nothing was stored"};
  }
  return DescribeFailure(path_, error, opening);
}

store::Failure DescribeFailure(const std::string& path, const Error& error, bool opening) {
  const int code = error.code();
  const std::string why = error.what();
  if (WriteWasRefused(path, code)) {
    return {ErrorKind::ReadOnly, why + " (the system refuses to write the file)"};
  }
  const ErrorKind kind = KindOfEngineCode(code);
  std::string detail = why;
  if (kind == ErrorKind::Busy) detail = "the database is busy in another program (" + detail + ")";
  if (kind == ErrorKind::Corrupt) detail = "the file is damaged or cut short (" + detail + ")";
  if ((code & 0xff) == SQLITE_CANTOPEN && !opening) {
    detail += " (the folder may be read-only: a write needs a journal file beside the database)";
  }
  return {kind, detail};
}

}  // namespace qalvenor::sqlite
