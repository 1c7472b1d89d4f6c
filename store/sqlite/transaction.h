#pragma once

namespace qalvenor::sqlite {

class Database;

// A read transaction that ends when it goes out of scope, so no lock outlives the read.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database& db_;
};

// A write in a transaction of its own, rolled back unless Commit succeeds. BEGIN IMMEDIATE takes
// the write lock first, waiting up to the busy timeout: two writers that both began by reading
// would otherwise deadlock, and one would fail at once as busy.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool committed_ = false;
};

}  // namespace qalvenor::sqlite
