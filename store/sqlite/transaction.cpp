#include "store/sqlite/transaction.h"

#include <sqlite3.h>

#include "store/sqlite/database.h"

namespace qalvenor::sqlite {

ReadTransaction::ReadTransaction(Database& db) : hold_(db), db_(db) {
  db_.Exec("BEGIN");
}

ReadTransaction::~ReadTransaction() {
  // Nothing was written: ending it either way only lets go of the lock.
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

WriteTransaction::WriteTransaction(Database& db) : hold_(db), db_(db) {
  db_.Exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  if (!committed_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::Commit() {
  db_.ConfirmHold();
  db_.Exec("COMMIT");
  committed_ = true;
}

}  // namespace qalvenor::sqlite
