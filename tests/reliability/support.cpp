/*
 * Opens a database through the store for the reliability tests, reads back which entries are
 * whole, and checks the file with SQLite directly. It also starts worker processes, collects their
 * output, and changes the surroundings: an unchangeable file, a small disk, ballast to fill it.
 * Immutable and SmallDisk undo in their destructors only what their constructors achieved, so ask
 * set() or mounted() before relying on either.
 */
#include "tests/reliability/support.h"

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qalvenor::reliability {

std::array<Value, kFieldCount> StoreValues(const Entry& texts) {
  std::array<Value, kFieldCount> values;
  for (const FieldId field : kFieldIds) values[IndexOf(field)] = texts[field];
  return values;
}

namespace {

store::ConnectionOptions WithStaleTime(int staleHoldMs) {
  store::ConnectionOptions options;
  // Zero or a negative time leaves the default in ConnectionOptions standing.
  if (staleHoldMs > 0) options.stale_hold_ms = staleHoldMs;
  return options;
}

}  // namespace

StoreBook::StoreBook(const std::filesystem::path& db, int staleHoldMs)
    : connection(WithStaleTime(staleHoldMs)) {
  connection.SetProvider(store::kEngineProvider);
  connection.Open(db.string(), "", "", store::adConnectUnspecified);
  cursor.Open("PHON", connection, store::adOpenStatic, store::adLockPessimistic,
              store::adCmdUnspecified);
}

StoredTokens ReadTokensThroughStore(const std::filesystem::path& db) {
  StoreBook book(db);
  store::Recordset& cursor = book.cursor;
  StoredTokens stored;
  if (cursor.RecordCount() == 0) return stored;
  const store::Fields fields = cursor.GetFields();
  // The fields object is taken once, so the loop counts on it following the cursor to each row.
  for (cursor.MoveFirst(); !cursor.Eof(); cursor.MoveNext()) {
    auto token =
        TokenOf({fields.Item(0).GetValue(), fields.Item(1).GetValue(), fields.Item(2).GetValue()});
    if (token) {
      stored.tokens.push_back(std::move(*token));
    } else {
      ++stored.torn;
    }
  }
  return stored;
}

std::string IntegrityCheck(const std::filesystem::path& db) {
  sqlite3* handle = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database that would
  // pass the check.
  if (sqlite3_open_v2(db.string().c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which owns the message and must be closed; copy
    // the text first.
    const std::string why = handle ? sqlite3_errmsg(handle) : "out of memory";
    sqlite3_close(handle);
    return "cannot open: " + why;
  }
  std::string result;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
    result = std::string("cannot check: ") + sqlite3_errmsg(handle);
  }
  // Each problem found comes as its own row, so they are joined with "; ". After a failed prepare
  // the statement is null, which skips the loop and makes the finalize harmless.
  while (check && sqlite3_step(check) == SQLITE_ROW) {
    if (!result.empty()) result += "; ";
    result += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
  }
  sqlite3_finalize(check);
  sqlite3_close(handle);
  return result.empty() ? "no answer" : result;
}

const char* WorkerProgram() {
  return RELIABILITY_WORKER;
}

pid_t SpawnWorker(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<char*> argv;
  std::string program = RELIABILITY_WORKER;
  argv.push_back(program.data());
  // The argument vector points into these strings, so they must neither grow nor move before
  // execv. All of it is built before fork, leaving the child only async-signal-safe calls.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // _exit keeps the child from flushing stdio buffers copied from the parent. Status 126 means
    // the redirect failed, 127 that the program did not start.
    if (stdoutFd != -1 && dup2(stdoutFd, STDOUT_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return data;
    }
  }
}

Immutable::Immutable(std::filesystem::path file) : file_(std::move(file)) {
  set_ = std::system(("chattr +i '" + file_.string() + "' 2>/dev/null").c_str()) == 0;
}

Immutable::~Immutable() {
  if (set_ && std::system(("chattr -i '" + file_.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "cannot undo chattr +i on %s\n", file_.c_str());
  }
}

SmallDisk::SmallDisk(std::filesystem::path where, const char* size) : where_(std::move(where)) {
  std::filesystem::create_directory(where_);
  const std::string options = std::string("size=") + size;
  mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // A lazy unmount succeeds even while files on the disk are still open. The directory stays.
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

void WriteBallast(const std::filesystem::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  // Whole blocks are written, so 5000 bytes take 8192.
  for (std::size_t done = 0; done < bytes; done += block.size()) out << block;
}

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  // Text that does not start with a number makes stol throw.
  return std::stol(value);
}

}  // namespace qalvenor::reliability
