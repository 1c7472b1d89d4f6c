// A second program for the store's tests, run as a process of its own.
//
//   store_contender edit PATH TAG COUNT OUT
//     Waits for a line on standard input, then makes COUNT successful edits of the first entry
//     through the store, as a user who reads the entry and types the next number: each edit reads
//     "phon" as a number, waits a moment (the typing, up to half a millisecond) and stores that
//     number + 1, with TAG in "ADDERSS". A conflict is reported by the store; the program then
//     re-reads and tries again. Writes each number it stored to OUT, one a line, and prints
//     "edits E conflicts C false-conflicts F busy B".
//
//   store_contender write-now PATH
//     Writes a new address into the first entry at once, through a connection of its own with a
//     busy timeout of 0 and an exclusive lock (no other program may even be reading), and
//     fails (exit status 1) if it must wait for any lock.
//
//   store_contender write-shared PATH STALE_MS
//     Writes "written by another program" into the first entry's address through the store, as
//     on a folder that other computers reach (every access inside the hold of the file), with a
//     stale time of STALE_MS for the hold. Prints "written", or "busy" and the computer the store
//     names as the holder (exit status 3).
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/recordset.h"

namespace {

using qalvenor::Value;
using qalvenor::store::ConflictError;
using qalvenor::store::ErrorKind;
using qalvenor::store::StoreError;

long long NumberOf(const Value& value) {
  long long number = -1;
  if (value) std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

int Edit(const std::string& path, const std::string& tag, int count, const std::string& out) {
  qalvenor::store::Connection connection;
  connection.SetProvider("microsoft.jet.oledb.4.0;");
  connection.Open(path);
  qalvenor::store::Recordset cursor;
  cursor.Open("PHON", connection);
  std::string go;
  std::getline(std::cin, go);

  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(tag)));
  std::vector<long long> stored;
  int conflicts = 0, falseConflicts = 0, busy = 0;
  const std::vector<std::string_view> fields = {"phon", "ADDERSS"};
  while (static_cast<int>(stored.size()) < count) {
    try {
      cursor.Requery();
      cursor.MoveFirst();
    } catch (const StoreError& error) {
      if (error.kind() != ErrorKind::Busy) throw;
      ++busy;
      continue;
    }
    const long long read = NumberOf(cursor.GetFields().Item("phon").GetValue());
    const std::string next = std::to_string(read + 1);
    const std::vector<Value> values = {next, tag};
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    try {
      cursor.Update(fields, values);
      stored.push_back(read + 1);
    } catch (const ConflictError& conflict) {
      ++conflicts;
      // A conflict is real only where the other program has moved the number on.
      if (conflict.kind() != ErrorKind::Conflict || !conflict.stored() ||
          NumberOf(conflict.stored()->phone) <= read) {
        ++falseConflicts;
      }
    } catch (const StoreError& error) {
      if (error.kind() != ErrorKind::Busy) throw;
      ++busy;
    }
  }
  std::ofstream numbers(out);
  for (const long long n : stored) numbers << n << "\n";
  std::cout << "edits " << stored.size() << " conflicts " << conflicts << " false-conflicts "
            << falseConflicts << " busy " << busy << "\n";
  return numbers ? 0 : 1;
}

int WriteNow(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 0);
    rc = sqlite3_exec(db,
                      "BEGIN EXCLUSIVE; UPDATE PHON SET ADDERSS = 'written by another program ' || "
                      "hex(randomblob(4)) WHERE rowid = (SELECT min(rowid) FROM PHON); COMMIT",
                      nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) std::cerr << "write-now: " << sqlite3_errmsg(db) << "\n";
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

int WriteShared(const std::string& path, int staleMs) {
  try {
    qalvenor::store::ConnectionOptions options;
    options.busy_timeout_ms = 300;
    options.sharing = qalvenor::store::Sharing::Shared;
    options.stale_hold_ms = staleMs;
    qalvenor::store::Connection connection(options);
    connection.SetProvider("microsoft.jet.oledb.4.0;");
    connection.Open(path);
    qalvenor::store::Recordset cursor;
    cursor.Open("PHON", connection);
    cursor.MoveFirst();
    const std::vector<std::string_view> fields = {"ADDERSS"};
    const std::string address = "written by another program";
    const std::vector<Value> values = {address};
    cursor.Update(fields, values);
  } catch (const StoreError& error) {
    if (error.kind() != ErrorKind::Busy) throw;
    std::cout << "busy " << error.holder().computer << "\n";
    return 3;
  }
  std::cout << "written\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qalvenor::platform::ProgramArguments(argc, argv);
  try {
    if (args.size() == 5 && args[0] == "edit") {
      return Edit(args[1], args[2], std::stoi(args[3]), args[4]);
    }
    if (args.size() == 2 && args[0] == "write-now") return WriteNow(args[1]);
    if (args.size() == 3 && args[0] == "write-shared") {
      return WriteShared(args[1], std::stoi(args[2]));
    }
  } catch (const std::exception& error) {
    std::cerr << "store_contender: " << error.what() << "\n";
    return 2;
  }
  std::cerr << "usage: store_contender edit PATH TAG COUNT OUT | write-now PATH | write-shared "
               "PATH STALE_MS\n";
  return 2;
}
