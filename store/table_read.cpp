#include "store/table_read.h"

#include <utility>

#include "store/snapshot.h"

namespace qalvenor::store {

TableRead::TableRead(PhoneTable& table) : snapshot_(std::make_unique<Snapshot>()) {
  // The stored size bounds the text the table holds; reserving from it saves growing by doubling.
  // Reserving touches no page: the reading thread does that as it fills them. The size is asked
  // for before the read begins: an engine may have the read's first answers on the way already,
  // and the size's question must not come between them.
  const std::size_t bytes = table.SizeHint();
  snapshot_->Reserve(bytes / 48 + 16, bytes);
  stream_ = table.ReadAll();
  RowId id = 0;
  EntryView entry;
  bool more = stream_->Next(id, entry);
  stamp_ = stream_->stamp();
  if (more) first_ = First{id, entry.Owned()};
  for (std::size_t n = 0; more && n < kReadAtOnce; ++n) {
    Keep(id, entry);
    more = stream_->Next(id, entry);
  }
  if (!more) {
    snapshot_->FingerprintAll();
    stream_.reset();
    ended_ = true;
    return;
  }
  // The entry the last step gave is still to be kept; the view stays valid until the next step.
  Keep(id, entry);
  thread_ = std::thread([this] { ReadTheRest(); });
}

TableRead::~TableRead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void TableRead::ReadTheRest() noexcept {
  try {
    RowId id = 0;
    EntryView entry;
    // A stop is looked for once per thousand entries, not per entry: the lock costs more than a
    // row. Stopping only happens when the cursor goes, so the entries it then lacks never matter.
    for (std::size_t n = 1;; ++n) {
      if (n % 1024 == 0) {
        const std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      if (!stream_->Next(id, entry)) {
        snapshot_->FingerprintAll();
        break;
      }
      Keep(id, entry);
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  // Ends the read transaction here: this thread holds the connection until its last call.
  stream_.reset();
  std::function<void()> notice;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    if (!stopping_) notice = std::move(notice_);
  }
  if (notice) notice();
}

void TableRead::Keep(RowId id, const EntryView& entry) {
  // Most appends fit the memory reserved and take no lock; one that grows a buffer waits for a
  // search under way, and a search waits for none.
  if (snapshot_->AppendMoves(entry)) {
    const std::lock_guard lock(moving_);
    snapshot_->Append(id, entry);
  } else {
    snapshot_->Append(id, entry);
  }
  kept_.store(snapshot_->Slots(), std::memory_order_release);
}

TableRead::Progress TableRead::SearchReadSoFar(std::size_t from, FieldId field,
                                               std::string_view text) const {
  const std::unique_lock lock(moving_, std::try_to_lock);
  if (!lock.owns_lock()) return {std::nullopt, from};
  const std::size_t kept = kept_.load(std::memory_order_acquire);
  if (from >= kept) return {std::nullopt, from};
  const std::size_t index = snapshot_->ScanBefore(from, kept, field, text);
  if (index == Snapshot::npos) return {std::nullopt, kept};
  return {Found{index, snapshot_->RowId(index), snapshot_->GetEntry(index).Owned()}, index};
}

bool TableRead::Running() const {
  const std::lock_guard lock(mutex_);
  return !ended_;
}

void TableRead::OnEnd(std::function<void()> notice) {
  {
    const std::lock_guard lock(mutex_);
    if (!ended_) {
      notice_ = std::move(notice);
      return;
    }
  }
  if (notice) notice();
}

std::unique_ptr<Snapshot> TableRead::Finish() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  return std::move(snapshot_);
}

}  // namespace qalvenor::store
