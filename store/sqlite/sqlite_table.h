#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/table.h"

namespace qalvenor::sqlite {

class Database;
class WriteTransaction;

// The phone book table of an SQLite file, as a cursor reaches it.
class SqliteTable final : public store::PhoneTable {
 public:
  // The table `name` of an open file, for a cursor that writes (`forWriting`) or only reads.
  // Throws store::Failure when there is no such table, it lacks a field, or the file cannot be
  // written safely.
  SqliteTable(std::shared_ptr<Database> db, std::string_view name, bool forWriting);

  const std::string& Place() const noexcept override;
  std::size_t SizeHint() const override;
  std::unique_ptr<store::EntryStream> ReadAll() override;
  std::optional<Entry> ReadOne(store::RowId id) override;
  bool ChangedSince(store::Stamp stamp) override;
  store::WriteResult Insert(const store::FieldValues& values) override;
  store::WriteResult UpdateIfUnchanged(store::RowId id, const EntryView& read,
                                       const store::FieldValues& values) override;
  store::WriteResult DeleteIfUnchanged(store::RowId id, const EntryView& read) override;
  std::uint64_t InsertAll(store::EntryBatch& batch) override;
  store::TableFindings Check() override;

 private:
  template <typename Fn>
  auto Translated(Fn&& fn);
  std::optional<Entry> FindRow(store::RowId id);
  store::WriteResult ChangedOrGone(store::RowId id);
  store::WriteResult WrittenRow(store::RowId id);
  // Commits and gives `result` the version the file has after it.
  store::WriteResult Committed(WriteTransaction& transaction, store::WriteResult result);
  void RequireWritableFields() const;

  std::shared_ptr<Database> db_;
  std::string name_;   // as the file names it
  std::string table_;  // quoted for SQL
  // Why writes are refused though the file may be written, or empty.
  std::string refuse_writes_;
};

}  // namespace qalvenor::sqlite
