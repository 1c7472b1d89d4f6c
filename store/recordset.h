#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/entry.h"
#include "store/table.h"

namespace qalvenor::store {

class Connection;
class Snapshot;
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

  // Entries held, and the row identity of the current one (for tests and tools).
  std::size_t RecordCount() const noexcept;
  std::int64_t CurrentRowId() const;
  bool IsPendingNew() const noexcept { return pending_new_; }

 private:
  friend class Field;
  friend class Fields;
  Value ValueAt(FieldId field) const;
  template <typename Fn>
  auto Guard(const char* operation, Fn&& fn) const;
  void Load();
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
};

}  // namespace qalvenor::store
