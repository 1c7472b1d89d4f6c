#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/entry.h"
#include "store/table.h"

namespace qalvenor::store {

class Connection;
class Snapshot;
class TableRead;
class Recordset;
struct WriteResult;

inline constexpr int adOpenStatic = 3;
inline constexpr int adLockReadOnly = 1;
inline constexpr int adLockPessimistic = 2;
inline constexpr int adLockOptimistic = 3;
inline constexpr int adCmdUnspecified = -1;
inline constexpr int adOptionUnspecified = -1;

// One field of a cursor, resolved once by name. Its value is that of the cursor's current entry.
class Field {
 public:
  const std::string& Name() const noexcept;
  Value GetValue() const;  // the current entry's value; throws with no current entry

 private:
  friend class Fields;
  friend class Recordset;
  Field(const Recordset* cursor, FieldId field) : cursor_(cursor), field_(field) {}
  const Recordset* cursor_;
  FieldId field_;
};

// The fields of a cursor: "Name", "phon" and "ADDERSS", in that order.
class Fields {
 public:
  explicit Fields(const Recordset* cursor) : cursor_(cursor) {}
  Field Item(std::string_view name) const;  // case-insensitive, as the database's identifiers
  Field Item(std::size_t index) const;
  std::size_t Count() const noexcept;

 private:
  const Recordset* cursor_;
};

// A static cursor over the phone book table: the whole table read into memory in table order.
// Moves and reads work on that snapshot; each write goes to the stored table at once, in its own
// transaction, and only where the entry still holds what the cursor last read. The cursor reaches
// the stored table only through its PhoneTable, whatever engine keeps it.
//
// Open and a Requery that reads the table again return once the first entry is read; the rest is
// read on a thread of the cursor's own, in the same read transaction. Until that read ends, the
// cursor stands on an entry read already: the first one, which MoveFirst goes back to, the one a
// search found among the entries read so far, or, after a Requery, the entry it stood on before
// as stored then. That entry can be read, and a search looks
// through the entries read so far first; any other call waits for the read's end first, so every
// call sees the whole table, and no write starts while the table is being read.
// A read that breaks off after the first entry fails the call that waits for it: after Open that
// call and every later one, after Requery that call only, the cursor being left as the Requery
// found it. The cursor's calls themselves are made from one thread at a time, and while it reads,
// the read holds the connection: nothing else may use that connection until the read has ended.
class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  void Open(std::string_view source, Connection& activeConnection, int cursorType = adOpenStatic,
            int lockType = adLockPessimistic, int options = adCmdUnspecified);
  bool IsOpen() const noexcept;

  // True past the last entry and for an empty table.
  bool Eof() const;

  void MoveFirst();
  void MoveLast();
  void MoveNext();
  void MovePrevious();

  Fields GetFields() const { return Fields(this); }

  // Without arguments: begins a new entry without values, current until Update stores it.
  void AddNew();
  // With a field list and values: stores the new entry at once and makes it current.
  void AddNew(std::span<const std::string_view> fieldList, std::span<const Value> values);

  // Without arguments: stores a begun new entry; with nothing pending it does nothing.
  void Update();
  // With a field list and values: writes those fields of the current entry at once.
  void Update(std::span<const std::string_view> fieldList, std::span<const Value> values);

  void Delete();
  void Requery(int options = adOptionUnspecified);

  // Scans from the current entry, in table order, for the first entry whose field holds exactly
  // these bytes; stops there, or past the last entry when none does. A null never matches.
  bool FindForward(const Field& field, std::string_view text);
  // The same without waiting for the table's read: where the entries read so far hold a match,
  // or the read has ended, the answer FindForward gives; otherwise nothing, the cursor staying
  // where it stood. Asked again with the same text from the same place, it goes on where it got
  // to, through the entries read since.
  std::optional<bool> TryFindForward(const Field& field, std::string_view text);

  // Whether the table is still being read behind its first entry: a call other than a read of the
  // entry the cursor stands on, MoveFirst or a search that finds among the entries read so far
  // would wait for the read.
  bool IsReading() const;
  // Waits for the table's read to end; throws its failure where it broke off.
  void FinishReading();
  // `notice` is called once when the read that Open began has ended, well or not: on the reading
  // thread, or at once where it has already ended. It must not call the cursor; it may ask the
  // cursor's own thread to call FinishReading.
  void OnReadEnd(std::function<void()> notice);

  // Entries held, and the row identity of the current one (for tests and tools).
  std::size_t RecordCount();
  std::int64_t CurrentRowId() const;
  bool IsPendingNew() const noexcept { return pending_new_; }

 private:
  friend class Field;
  friend class Fields;
  Value ValueAt(FieldId field) const;
  template <typename Fn>
  auto Guard(const char* operation, Fn&& fn) const;
  void Load(bool opening);
  void AwaitTable();
  bool FindInTable(FieldId field, std::string_view text);
  std::optional<bool> FindReadSoFar(FieldId field, std::string_view text);
  void StandOn(RowId id, const Entry& entry);
  void PlaceHeldEntry();
  void CompactIfWorthIt();
  std::size_t CurrentLive(const char* why) const;
  void RequireWritable() const;
  void StoreNew(const FieldValues& values);
  void Remember(const WriteResult& written);
  void FollowStamp(const WriteResult& written);
  [[noreturn]] void ThrowChangedElsewhere(const char* operation, const WriteResult& found) const;

  std::shared_ptr<PhoneTable> table_;
  bool read_only_ = false;
  std::unique_ptr<Snapshot> snapshot_;
  std::size_t position_ = 0;  // index into the snapshot; its size means past the last entry
  bool pending_new_ = false;
  Stamp stamp_ = -1;  // the version of the stored table that the snapshot holds

  // The table being read behind its first entry, on which the cursor stands meanwhile; declared
  // after table_ so that it stops before the table goes.
  std::unique_ptr<TableRead> reading_;
  bool reading_for_open_ = false;
  // The entry the cursor stands on while the rest is read, at index position_ of the snapshot to
  // come (unless placing_), which reads serve; kept until the cursor moves, so the values read from
  // it stay valid as long as those read from the snapshot.
  RowId held_id_ = 0;
  Entry held_;
  // The entry held is one a Requery stood on, whose index (position_ meanwhile being 0) is found
  // once the table is read.
  bool placing_ = false;
  // How far a search of the entries read so far got without a match, so that the same search
  // asked again goes on from there.
  struct SearchReach {
    FieldId field;
    std::string text;
    std::size_t from = 0, reached = 0;
  };
  std::optional<SearchReach> search_reach_;
  // Where a Requery that is reading found the cursor, for a read that breaks off.
  std::size_t position_before_read_ = 0;
  // A read begun by Open that broke off: every later call fails with it.
  std::exception_ptr open_failure_;
};

}  // namespace qalvenor::store
