#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "store/entry.h"
#include "store/table.h"

namespace qalvenor::store {

class Snapshot;

// One full read of a table into a snapshot of its own: the first entry on the caller's thread, so
// that it can be shown at once, and the rest on a thread of its own inside the same read
// transaction, the names' fingerprints for the search included. Until Finish, only that thread
// touches the stream, the snapshot and the engine connection behind them; Finish hands all of
// them back to the caller's thread.
class TableRead {
 public:
  struct First {
    RowId id = 0;
    Entry entry;
  };

  // Reads the first entry; throws what the stream throws when even that cannot be read.
  explicit TableRead(PhoneTable& table);
  // Stops the read where it has got to and waits for its thread.
  ~TableRead();
  TableRead(const TableRead&) = delete;
  TableRead& operator=(const TableRead&) = delete;

  // The table's first entry, or nothing for an empty table.
  const std::optional<First>& first() const noexcept { return first_; }
  // The version of the table that the read gives.
  Stamp stamp() const noexcept { return stamp_; }

  // Whether the rest is still being read, so that Finish would wait.
  bool Running() const;
  // `notice` is called once when the read has ended, well or not: on the reading thread, or at
  // once on the caller's where the read has already ended. It must not call back into the read.
  void OnEnd(std::function<void()> notice);

  // Waits for the end of the read and hands over the whole table; throws the failure of a read
  // that broke off. Called once.
  std::unique_ptr<Snapshot> Finish();

 private:
  void ReadTheRest() noexcept;

  std::unique_ptr<EntryStream> stream_;
  std::unique_ptr<Snapshot> snapshot_;
  std::optional<First> first_;
  Stamp stamp_ = 0;
  std::exception_ptr failure_;

  mutable std::mutex mutex_;  // guards ended_, stopping_ and notice_
  bool ended_ = false;
  bool stopping_ = false;
  std::function<void()> notice_;
  std::thread thread_;
};

}  // namespace qalvenor::store
