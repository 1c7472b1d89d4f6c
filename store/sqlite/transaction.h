#pragma once

#include "store/sqlite/database.h"

namespace qalvenor::sqlite {

// A read transaction that ends when it goes out of scope, so no lock outlives the read. It lasts
// inside a hold of the file (see Hold).
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Hold hold_;
  Database& db_;
};

// A write in a transaction of its own, rolled back unless Commit succeeds. BEGIN IMMEDIATE takes
// the write lock first, waiting up to the busy timeout: two writers that both began by reading
// would otherwise deadlock, and one would fail at once as busy. On a shared folder it lasts
// inside a hold of the file, and Commit confirms the hold on the server just before it commits.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  Hold hold_;
  Database& db_;
  bool committed_ = false;
};

}  // namespace qalvenor::sqlite
