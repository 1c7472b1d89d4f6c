#pragma once

#include <atomic>
#include <cstddef>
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
// touches the stream and the engine connection behind them; Finish hands them and the snapshot
// back to the caller's thread. Meanwhile the caller may search the entries read so far.
class TableRead {
 public:
  struct First {
    RowId id = 0;
    Entry entry;
  };
  // An entry found among those read so far, by its index in the snapshot to come.
  struct Found {
    std::size_t index = 0;
    RowId id = 0;
    Entry entry;
  };
  // How far a search of the entries read so far got: the entry found, or, where none was, the
  // index the search got to (the number of entries it had to look through).
  struct Progress {
    std::optional<Found> found;
    std::size_t reached = 0;
  };

  // Entries read on the caller's thread before the rest goes to a thread of its own: a fraction of
  // a millisecond, after which a small table is read whole and holds no lock once Open returns.
  static constexpr std::size_t kReadAtOnce = 1000;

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

  // Looks through the entries read so far, from index `from` on, for the first whose field holds
  // exactly `text`: what a scan of the whole table finds, where it finds one among them. Never
  // waits for the reading thread: where that thread is moving the entries in memory at this very
  // moment, nothing is looked through (`reached` is `from`), and the caller asks again later.
  Progress SearchReadSoFar(std::size_t from, FieldId field, std::string_view text) const;

  // Waits for the end of the read and hands over the whole table; throws the failure of a read
  // that broke off. Called once.
  std::unique_ptr<Snapshot> Finish();

 private:
  void ReadTheRest() noexcept;
  void Keep(RowId id, const EntryView& entry);

  std::unique_ptr<EntryStream> stream_;
  std::unique_ptr<Snapshot> snapshot_;
  std::optional<First> first_;
  Stamp stamp_ = 0;
  std::exception_ptr failure_;

  mutable std::mutex mutex_;  // guards ended_, stopping_ and notice_
  bool ended_ = false;
  bool stopping_ = false;
  std::function<void()> notice_;
  // Held by the reading thread while an append moves the entries, and by a search of the entries
  // read so far while it looks at them.
  mutable std::mutex moving_;
  // How many entries the snapshot holds whole, for a search on the caller's thread.
  std::atomic<std::size_t> kept_ = 0;
  std::thread thread_;
};

}  // namespace qalvenor::store
