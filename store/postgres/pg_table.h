#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/link.h"
#include "store/postgres/session.h"
#include "store/table.h"

namespace qalvenor::postgres {

class Session;
class Rows;
struct Query;

// The table a linked phone book names, on its PostgreSQL server, as a cursor reaches it. Its key
// column gives the table order; a table beside it, kept by triggers on the phone table, counts
// every committed write (by any program) as the table's version, and holds for each writing
// connection the number of its last committed write, so that a write whose COMMIT was cut off can
// be checked on reconnecting.
class PgTable final : public store::PhoneTable {
 public:
  // Throws store::Failure when the server cannot be reached or the table or one of its fields is
  // missing.
  PgTable(std::shared_ptr<Session> session, const store::LinkRecord& link, bool forWriting);

  const std::string& Place() const noexcept override { return place_; }
  std::size_t SizeHint() const override;
  std::unique_ptr<store::EntryStream> ReadAll() override;
  std::optional<Entry> ReadOne(store::RowId id) override;
  bool ChangedSince(store::Stamp stamp) override;
  store::WriteResult Insert(const store::FieldValues& values) override;
  store::WriteResult UpdateIfUnchanged(store::RowId id, const EntryView& read,
                                       const store::FieldValues& values) override;
  store::WriteResult DeleteIfUnchanged(store::RowId id, const EntryView& read) override;
  // The server's table is not read inside the insert: the batch begins with no entries before.
  std::uint64_t InsertAll(store::EntryBatch& batch) override;
  // The server keeps its data sound; what it tells is where the table lies and whether the role
  // may write it.
  store::TableFindings Check() override;

 private:
  enum class WriteKind { Insert, Update, Delete };
  template <typename Fn>
  auto Retried(Fn&& fn);
  void CheckTable(const store::LinkRecord& link);
  void ForgetOldWriters();
  Query VersionQuery() const;
  std::string RecordWriteSql(const std::string& written) const;
  store::WriteResult Write(WriteKind kind, store::RowId id,
                           const std::function<Query(std::int64_t)>& statement);
  store::WriteResult Finish(WriteKind kind, store::RowId id, const std::vector<Rows>& rows);
  Error WriteNotGranted(const Error& error);
  void ConnectWhileRestarting();
  std::optional<store::WriteResult> CheckCutOffWrite(WriteKind kind, std::int64_t number,
                                                     int oldBackend, const std::string& lost);

  std::shared_ptr<Session> session_;
  std::string place_;
  std::string table_;    // schema-qualified and quoted, for SQL
  std::string key_;      // quoted
  std::string changes_;  // schema-qualified and quoted
  std::string writer_;   // this connection's name among the table's writers
  store::LinkRecord link_;
  std::int64_t writes_ = 0;
};

}  // namespace qalvenor::postgres
