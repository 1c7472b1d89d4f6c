#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/entry.h"
#include "store/error.h"

namespace qalvenor::store {

// A row's identity in its table: fixed for the row's life, ascending in table order.
using RowId = std::int64_t;
// A version of the whole table: two reads with the same stamp saw the same entries.
using Stamp = std::int64_t;

// Fields to write, each with its value.
struct FieldValues {
  std::span<const FieldId> fields;
  std::span<const Value> values;
};

// One read of the whole table in table order, inside one read transaction that lasts as long as
// the stream: every entry it gives belongs to the version named by its stamp.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // The next entry, or false past the last. The view stays valid until the next call.
  virtual bool Next(RowId& id, EntryView& entry) = 0;
  virtual Stamp stamp() const noexcept = 0;
};

// The outcome of a write that only goes ahead where the entry holds what was read.
enum class WriteOutcome { Written, Changed, Gone };

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Written;
  RowId id = 0;
  // Written: the entry as stored (the engine may change a value's form); Changed: the entry as it
  // stands now; Gone: nothing.
  std::optional<Entry> stored;
  // The table's version in the write's transaction before and after the write: `before` equal to
  // the stamp a cursor last read means no one else wrote in between.
  Stamp before = 0, after = 0;
};

// The entries a table held when an all-or-nothing insert began, read inside its transaction, so
// that no other program's write comes between the read and the insert.
class EntriesBefore {
 public:
  virtual ~EntriesBefore() = default;
  virtual bool Empty() = 0;
  // Calls `visit` with each entry held before, in table order, reading it as it goes.
  virtual void ForEach(const std::function<void(RowId id, const EntryView& entry)>& visit) = 0;
  // Whether the entry held before with this identity has these three fields (null equal only to
  // null, texts byte for byte).
  virtual bool RowHolds(RowId id, const EntryView& entry) = 0;
  // Whether any entry held before has these three fields, as the engine compares them.
  virtual bool AnyHolds(const EntryView& entry) = 0;
};

// The entries of an all-or-nothing insert, asked for inside its transaction. Whatever it throws
// ends the insert with nothing stored.
class EntryBatch {
 public:
  virtual ~EntryBatch() = default;
  // Called once, before the first Next, with the entries the table holds as the transaction
  // begins; null where the engine cannot read them inside the write.
  virtual void Begin(EntriesBefore* before) = 0;
  // The next entry to add, or false past the last. The view stays valid until the next call.
  virtual bool Next(EntryView& entry) = 0;
  // Called where the engine refused the entry Next gave last, before the failure is thrown; it
  // may throw a failure of its own that names the entry.
  virtual void Refused(const Failure& why) { (void)why; }
};

// What a check of a stored table finds beside its entries, for a report on it. Each engine fills
// in what it can tell; the rest stays empty.
struct TableFindings {
  // What the engine's own check of the stored data found damaged; empty when it is sound. Where
  // something is damaged, nothing else is looked at.
  std::vector<std::string> damage;
  // Why what is written would change (fields of a numeric type), in words; empty when it would
  // not.
  std::string writes_would_change;
  // No key of the table's own fixes the entries' identities: a tool that rewrites the file may
  // renumber them.
  bool identities_may_change = false;
  // How the engine journals its writes ("delete", "wal"...), where it says.
  std::string journal;
  // Writes are refused as the entries moved to a server, whose table is the phone book now.
  bool moved_to_server = false;
  // A table on a server: its schema and name, and the GRANT statements that would let the
  // connection's role write it (empty when it may).
  bool on_server = false;
  std::string server_schema, server_table, grants_to_write;
};

// The stored phone book table as a cursor sees it, whatever engine keeps it. Failures are thrown
// as store::Failure, saying why; the cursor names the operation and the place.
class PhoneTable {
 public:
  virtual ~PhoneTable() = default;

  // Where the table lies (a file's path, a server's table), for messages.
  virtual const std::string& Place() const noexcept = 0;
  // Roughly how many bytes the table's texts take, for reserving memory before a full read.
  virtual std::size_t SizeHint() const = 0;

  virtual std::unique_ptr<EntryStream> ReadAll() = 0;
  // The entry with this identity as it is stored now, or nothing.
  virtual std::optional<Entry> ReadOne(RowId id) = 0;
  // Whether another connection has written since the read or write that gave `stamp`.
  virtual bool ChangedSince(Stamp stamp) = 0;

  // Each write runs in a transaction of its own and reads the entry back inside it.
  virtual WriteResult Insert(const FieldValues& values) = 0;
  virtual WriteResult UpdateIfUnchanged(RowId id, const EntryView& read,
                                        const FieldValues& values) = 0;
  virtual WriteResult DeleteIfUnchanged(RowId id, const EntryView& read) = 0;

  // Adds the batch's entries, in order, in one transaction: all of them are stored, or, when
  // anything fails (the store, or the batch itself), none, and the table is as it was. Gives how
  // many were added. A failure whose outcome the store cannot tell (a connection cut off during
  // the commit) is thrown with the kind OutcomeUnknown.
  virtual std::uint64_t InsertAll(EntryBatch& batch) = 0;

  // Checks the stored table without changing it; for `qalvenor-db check`.
  virtual TableFindings Check() = 0;
};

}  // namespace qalvenor::store
