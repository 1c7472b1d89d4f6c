#include "store/recordset.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/snapshot.h"
#include "store/table_read.h"
#include "util/text.h"

namespace qalvenor::store {
namespace {

// Moves on an empty table fail, and so do reads and writes of its (absent) current entry.
void FailIfEmpty(const Snapshot& snapshot) {
  if (snapshot.Live() == 0) throw Failure(ErrorKind::EmptyTable, "the table has no entries");
}

std::optional<FieldId> FieldNamed(std::string_view name) {
  for (const FieldId field : kFieldIds) {
    if (EqualsIgnoringCase(name, NameOf(field))) return field;
  }
  return std::nullopt;
}

// A field list and its values, checked: every name a field of the cursor, none named twice.
struct FieldWrite {
  std::vector<FieldId> fields;
  std::vector<Value> values;
  FieldValues AsValues() const { return {fields, values}; }
};

FieldWrite CheckFieldList(std::span<const std::string_view> fieldList,
                          std::span<const Value> values) {
  if (fieldList.size() != values.size()) {
    throw Failure(ErrorKind::BadArgument, "the field list names " +
                                              std::to_string(fieldList.size()) + " fields but " +
                                              std::to_string(values.size()) + " values are given");
  }
  FieldWrite write;
  for (std::size_t i = 0; i < fieldList.size(); ++i) {
    const std::optional<FieldId> field = FieldNamed(fieldList[i]);
    if (!field) {
      throw Failure(ErrorKind::UnknownField,
                    "there is no field \"" + std::string(fieldList[i]) + "\"");
    }
    if (std::find(write.fields.begin(), write.fields.end(), *field) != write.fields.end()) {
      throw Failure(ErrorKind::BadArgument,
                    "the field \"" + std::string(fieldList[i]) + "\" is named twice");
    }
    write.fields.push_back(*field);
    write.values.push_back(values[i]);
  }
  return write;
}

}  // namespace

// ---- Field and Fields -----------------------------------------------------------------------

const std::string& Field::Name() const noexcept {
  static const std::array<std::string, kFieldCount> names = {
      std::string(kFieldNames[0]), std::string(kFieldNames[1]), std::string(kFieldNames[2])};
  return names[IndexOf(field_)];
}

Value Field::GetValue() const {
  return cursor_->ValueAt(field_);
}

Field Fields::Item(std::string_view name) const {
  const std::optional<FieldId> field = FieldNamed(name);
  if (!field) {
    throw StoreError(ErrorKind::UnknownField,
                     "Fields.Item failed: there is no field \"" + std::string(name) +
                         "\"; the fields are \"Name\", \"phon\" and \"ADDERSS\"");
  }
  return Field(cursor_, *field);
}

Field Fields::Item(std::size_t index) const {
  if (index >= kFieldCount) {
    throw StoreError(ErrorKind::UnknownField,
                     "Fields.Item failed: there is no field number " + std::to_string(index));
  }
  return Field(cursor_, kFieldIds[index]);
}

std::size_t Fields::Count() const noexcept {
  return kFieldCount;
}

// ---- Opening and reading the table -----------------------------------------------------------

Recordset::Recordset() : snapshot_(std::make_unique<Snapshot>()) {}
Recordset::~Recordset() = default;

template <typename Fn>
auto Recordset::Guard(const char* operation, Fn&& fn) const {
  if (!table_) {
    throw StoreError(ErrorKind::NotOpen,
                     std::string(operation) + " failed: the cursor is not open");
  }
  if (open_failure_) std::rethrow_exception(open_failure_);
  try {
    return fn();
  } catch (const Failure& failure) {
    throw StoreError(failure.kind(), FailureMessage(operation, table_->Place(), failure.what()),
                     failure.holder());
  }
}

void Recordset::Open(std::string_view source, Connection& activeConnection, int cursorType,
                     int lockType, int options) {
  constexpr std::string_view kOperation = "Recordset.Open";
  const std::string place = activeConnection.Place();
  auto fail = [&](ErrorKind kind, std::string_view why) {
    return StoreError(kind, FailureMessage(kOperation, place, why));
  };
  if (table_) throw fail(ErrorKind::BadArgument, "the cursor is already open");
  if (cursorType != adOpenStatic) {
    throw fail(ErrorKind::BadArgument, "only static cursors (cursor type 3) are supported");
  }
  if (lockType != adLockReadOnly && lockType != adLockPessimistic && lockType != adLockOptimistic) {
    throw fail(ErrorKind::BadArgument,
               "the lock type " + std::to_string(lockType) + " is not supported");
  }
  if (options != adCmdUnspecified) {
    throw fail(ErrorKind::BadArgument,
               "the options " + std::to_string(options) + " are not supported");
  }
  std::shared_ptr<PhoneTable> table;
  try {
    table = activeConnection.OpenTable(source, lockType != adLockReadOnly);
  } catch (const Failure& failure) {
    throw StoreError(failure.kind(), FailureMessage(kOperation, place, failure.what()),
                     failure.holder());
  }
  table_ = std::move(table);
  read_only_ = lockType == adLockReadOnly;
  try {
    Guard(kOperation.data(), [&] { Load(true); });
  } catch (...) {
    table_.reset();
    throw;
  }
  // While the rest is read the cursor stands on the first entry, index 0 of the snapshot to come.
  if (reading_) {
    position_ = 0;
  } else {
    position_ = snapshot_->Live() == 0 ? snapshot_->Slots() : snapshot_->NextLive(0);
  }
}

bool Recordset::IsOpen() const noexcept {
  return table_ != nullptr;
}

bool Recordset::IsReading() const {
  return reading_ && reading_->Running();
}

void Recordset::FinishReading() {
  Guard("Recordset.Open", [&] { AwaitTable(); });
}

void Recordset::OnReadEnd(std::function<void()> notice) {
  if (reading_ && reading_for_open_) {
    reading_->OnEnd(std::move(notice));
  } else if (notice) {
    notice();
  }
}

// Begins reading the table into a snapshot of its own and returns once its first entry is read;
// the snapshot replaces the cursor's only once the whole table is in (AwaitTable), so a read that
// fails part way leaves the cursor with the entries it had. Positions are the caller's to set.
void Recordset::Load(bool opening) {
  auto read = std::make_unique<TableRead>(*table_);
  if (!read->Running()) {
    // A small table: the read is over already.
    snapshot_ = read->Finish();
    stamp_ = read->stamp();
    return;
  }
  StandOn(read->first()->id, read->first()->entry);
  placing_ = false;
  search_reach_.reset();
  reading_for_open_ = opening;
  position_before_read_ = position_;
  reading_ = std::move(read);
}

// Every call that needs more than the first entry, and every write, waits here for the table's
// read to end and takes over what it read.
void Recordset::AwaitTable() {
  if (!reading_) return;
  const std::unique_ptr<TableRead> read = std::move(reading_);
  const bool placing = std::exchange(placing_, false);
  try {
    snapshot_ = read->Finish();
    stamp_ = read->stamp();
    if (placing) PlaceHeldEntry();
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      throw;
    } catch (const Failure& broke) {
      const std::string why =
          std::string(broke.what()) + " (while reading the entries after the first)";
      failure = std::make_exception_ptr(StoreError(
          broke.kind(),
          FailureMessage(reading_for_open_ ? "Recordset.Open" : "Requery", table_->Place(), why)));
    } catch (...) {
    }
    if (reading_for_open_) {
      open_failure_ = failure;
    } else {
      position_ = position_before_read_;
    }
    std::rethrow_exception(failure);
  }
}

// The entry a Requery stood on while the table was read, in the whole table: where another
// program deleted it meanwhile, the first entry, or past the end of an empty table.
void Recordset::PlaceHeldEntry() {
  const std::size_t found = snapshot_->Find(held_id_);
  if (found != Snapshot::npos && snapshot_->IsLive(found)) {
    position_ = found;
    return;
  }
  const std::size_t first = snapshot_->NextLive(0);
  position_ = first == Snapshot::npos ? snapshot_->Slots() : first;
}

void Recordset::StandOn(RowId id, const Entry& entry) {
  held_id_ = id;
  held_ = entry;
}

void Recordset::CompactIfWorthIt() {
  if (!snapshot_->WorthCompacting()) return;
  const bool onEntry = position_ < snapshot_->Slots();
  const RowId rowid = onEntry ? snapshot_->RowId(position_) : 0;
  snapshot_->Compact();
  if (!onEntry) {
    position_ = snapshot_->Slots();
    return;
  }
  const std::size_t found = snapshot_->Find(rowid);
  position_ = found == Snapshot::npos ? snapshot_->Slots() : found;
}

std::size_t Recordset::CurrentLive(const char* what) const {
  if (position_ >= snapshot_->Slots()) {
    FailIfEmpty(*snapshot_);
    throw Failure(ErrorKind::NoCurrentEntry, std::string("there is no current entry to ") + what +
                                                 ": the cursor is past the last entry");
  }
  if (!snapshot_->IsLive(position_)) {
    throw Failure(ErrorKind::NoCurrentEntry, std::string("there is no current entry to ") + what +
                                                 ": the current entry has been deleted");
  }
  return position_;
}

// ---- Moves ----------------------------------------------------------------------------------

bool Recordset::Eof() const {
  return Guard("EOF", [&] {
    // While the table is read the cursor stands on its first entry.
    if (reading_) return false;
    return !pending_new_ && (position_ >= snapshot_->Slots() || snapshot_->Live() == 0);
  });
}

void Recordset::MoveFirst() {
  Guard("MoveFirst", [&] {
    // A move abandons a new entry begun without values: only Update stores one.
    pending_new_ = false;
    if (reading_) {
      position_ = 0;
      placing_ = false;
      if (held_id_ != reading_->first()->id)
        StandOn(reading_->first()->id, reading_->first()->entry);
      return;
    }
    FailIfEmpty(*snapshot_);
    CompactIfWorthIt();
    position_ = snapshot_->NextLive(0);
  });
}

void Recordset::MoveLast() {
  Guard("MoveLast", [&] {
    AwaitTable();
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    CompactIfWorthIt();
    position_ = snapshot_->PrevLive(snapshot_->Slots());
  });
}

void Recordset::MoveNext() {
  Guard("MoveNext", [&] {
    AwaitTable();
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    // Past the last entry there is nowhere to go: the move fails and the cursor stays.
    if (position_ >= snapshot_->Slots()) {
      throw Failure(ErrorKind::NoCurrentEntry, "the cursor is already past the last entry");
    }
    const std::size_t next = snapshot_->NextLive(position_ + 1);
    position_ = next == Snapshot::npos ? snapshot_->Slots() : next;
  });
}

void Recordset::MovePrevious() {
  Guard("MovePrevious", [&] {
    AwaitTable();
    pending_new_ = false;
    FailIfEmpty(*snapshot_);
    // From past the last entry, the previous entry is the last one.
    const std::size_t previous = snapshot_->PrevLive(std::min(position_, snapshot_->Slots()));
    // On the first entry the move fails and the cursor stays on it.
    if (previous == Snapshot::npos) {
      throw Failure(ErrorKind::AtFirstEntry, "the cursor is on the first entry");
    }
    position_ = previous;
  });
}

Value Recordset::ValueAt(FieldId field) const {
  // Named once, not per read: the name search reads a field of every entry on each keystroke.
  static constexpr std::array<const char*, kFieldCount> kOperations = {
      "Fields.Item(\"Name\").Value", "Fields.Item(\"phon\").Value",
      "Fields.Item(\"ADDERSS\").Value"};
  return Guard(kOperations[IndexOf(field)], [&]() -> Value {
    // A begun new entry has no values yet.
    if (pending_new_) return std::nullopt;
    if (reading_) return held_.View()[field];
    return snapshot_->Get(CurrentLive("read"), field);
  });
}

// ---- Writes ---------------------------------------------------------------------------------

void Recordset::RequireWritable() const {
  if (read_only_) throw Failure(ErrorKind::ReadOnly, "the cursor was opened read-only");
}

// A write of this cursor's own keeps the snapshot current without a re-read, unless another
// program wrote before it: then the next Requery must read the table again.
void Recordset::FollowStamp(const WriteResult& written) {
  if (written.before == stamp_) stamp_ = written.after;
}

// Keeps the entry a write stored, as stored, and makes it current.
void Recordset::Remember(const WriteResult& written) {
  FollowStamp(written);
  position_ = snapshot_->Put(written.id, written.stored->View());
}

void Recordset::StoreNew(const FieldValues& values) {
  Remember(table_->Insert(values));
}

void Recordset::ThrowChangedElsewhere(const char* operation, const WriteResult& found) const {
  if (found.outcome == WriteOutcome::Gone) {
    throw ConflictError(ErrorKind::Gone,
                        FailureMessage(operation, table_->Place(),
                                       "another program has deleted the entry since it was read"),
                        std::nullopt);
  }
  throw ConflictError(ErrorKind::Conflict,
                      FailureMessage(operation, table_->Place(),
                                     "another program has changed the entry since it was read"),
                      found.stored);
}

void Recordset::AddNew() {
  Guard("AddNew", [&] {
    AwaitTable();
    RequireWritable();
    pending_new_ = true;
  });
}

void Recordset::AddNew(std::span<const std::string_view> fieldList, std::span<const Value> values) {
  Guard("AddNew", [&] {
    AwaitTable();
    RequireWritable();
    const FieldWrite write = CheckFieldList(fieldList, values);
    pending_new_ = false;
    StoreNew(write.AsValues());
  });
}

void Recordset::Update() {
  Guard("Update", [&] {
    AwaitTable();
    // Nothing pending: nothing to write, and that is no failure.
    if (!pending_new_) return;
    RequireWritable();
    StoreNew({});
    pending_new_ = false;
  });
}

void Recordset::Update(std::span<const std::string_view> fieldList, std::span<const Value> values) {
  Guard("Update", [&] {
    AwaitTable();
    RequireWritable();
    const FieldWrite write = CheckFieldList(fieldList, values);
    if (pending_new_) {
      // As Update without arguments: the begun entry stays pending if it cannot be stored.
      StoreNew(write.AsValues());
      pending_new_ = false;
      return;
    }
    const std::size_t index = CurrentLive("update");
    if (write.fields.empty()) return;
    const RowId rowid = snapshot_->RowId(index);
    const WriteResult result =
        table_->UpdateIfUnchanged(rowid, snapshot_->GetEntry(index), write.AsValues());
    if (result.outcome != WriteOutcome::Written) ThrowChangedElsewhere("Update", result);
    Remember(result);
  });
}

void Recordset::Delete() {
  Guard("Delete", [&] {
    AwaitTable();
    RequireWritable();
    // A begun new entry was never stored: deleting it abandons it.
    if (pending_new_) {
      pending_new_ = false;
      return;
    }
    const std::size_t index = CurrentLive("delete");
    const WriteResult result =
        table_->DeleteIfUnchanged(snapshot_->RowId(index), snapshot_->GetEntry(index));
    if (result.outcome != WriteOutcome::Written) ThrowChangedElsewhere("Delete", result);
    FollowStamp(result);
    // The cursor stays on the removed entry, which is no longer current, until it moves.
    snapshot_->Remove(index);
  });
}

void Recordset::Requery(int options) {
  Guard("Requery", [&] {
    if (options != adOptionUnspecified) {
      throw Failure(ErrorKind::BadArgument,
                    "the options " + std::to_string(options) + " are not supported");
    }
    // The position names an entry of the snapshot being read, if one is: it is taken over first.
    AwaitTable();
    // A new entry begun without values and not stored by Update is abandoned; having no row
    // identity, it cannot stay current.
    const bool onEntry =
        !pending_new_ && position_ < snapshot_->Slots() && snapshot_->IsLive(position_);
    pending_new_ = false;
    const RowId rowid = onEntry ? snapshot_->RowId(position_) : 0;
    // The snapshot already holds this cursor's own writes; it is read again only when another
    // connection has written since.
    if (table_->ChangedSince(stamp_)) {
      // Where the table is read behind its first entries, the current entry as stored now is
      // asked for before the read begins (which then holds the connection), so that the cursor
      // stands on it while the rest is read; a smaller table is read whole at once.
      const bool askFirst = onEntry && snapshot_->Live() > TableRead::kReadAtOnce;
      const std::optional<Entry> stored = askFirst ? table_->ReadOne(rowid) : std::nullopt;
      Load(false);
      if (reading_) {
        position_ = 0;
        // Where nothing was current, or the first entry is the current one, or the current one
        // has gone meanwhile: the first entry.
        if (!onEntry || held_id_ == rowid || (askFirst && !stored)) return;
        if (stored) {
          StandOn(rowid, *stored);
          placing_ = true;
          return;
        }
        AwaitTable();
      }
    } else if (snapshot_->WorthCompacting()) {
      snapshot_->Compact();
    }
    // The current entry stays current while it exists; otherwise the first, or past the end.
    const std::size_t found = onEntry ? snapshot_->Find(rowid) : Snapshot::npos;
    if (found != Snapshot::npos && snapshot_->IsLive(found)) {
      position_ = found;
    } else {
      const std::size_t first = snapshot_->NextLive(0);
      position_ = first == Snapshot::npos ? snapshot_->Slots() : first;
    }
  });
}

bool Recordset::FindForward(const Field& field, std::string_view text) {
  return Guard("Find", [&] {
    pending_new_ = false;
    // A match among the entries read so far is the first in the whole table too.
    if (const std::optional<bool> found = FindReadSoFar(field.field_, text)) return *found;
    AwaitTable();
    return FindInTable(field.field_, text);
  });
}

std::optional<bool> Recordset::TryFindForward(const Field& field, std::string_view text) {
  return Guard("Find", [&] {
    pending_new_ = false;
    return FindReadSoFar(field.field_, text);
  });
}

bool Recordset::FindInTable(FieldId field, std::string_view text) {
  if (position_ >= snapshot_->Slots()) return false;
  const std::size_t found = snapshot_->ScanField(position_, field, text);
  position_ = found == Snapshot::npos ? snapshot_->Slots() : found;
  return found != Snapshot::npos;
}

// The answer where the entries read so far decide it, or nothing where the rest must be read.
std::optional<bool> Recordset::FindReadSoFar(FieldId field, std::string_view text) {
  if (reading_ && !reading_->Running()) AwaitTable();
  if (!reading_) return FindInTable(field, text);
  // Where the entry stood on lies in the table is known once it is read.
  if (placing_) return std::nullopt;
  const bool resumes = search_reach_ && search_reach_->field == field &&
                       search_reach_->from == position_ && search_reach_->text == text;
  const std::size_t from = resumes ? search_reach_->reached : position_;
  TableRead::Progress progress = reading_->SearchReadSoFar(from, field, text);
  if (progress.found) {
    position_ = progress.found->index;
    StandOn(progress.found->id, progress.found->entry);
    return true;
  }
  if (!resumes) search_reach_ = SearchReach{field, std::string(text), position_, from};
  search_reach_->reached = progress.reached;
  return std::nullopt;
}

std::size_t Recordset::RecordCount() {
  if (!table_) return 0;
  return Guard("RecordCount", [&] {
    AwaitTable();
    return snapshot_->Live();
  });
}

std::int64_t Recordset::CurrentRowId() const {
  return Guard("Bookmark", [&] {
    if (pending_new_) {
      throw Failure(ErrorKind::NoCurrentEntry,
                    "the new entry has no row identity until Update stores it");
    }
    if (reading_) return held_id_;
    return snapshot_->RowId(CurrentLive("identify"));
  });
}

}  // namespace qalvenor::store
