/*
 * Wraps the caller's statements in BEGIN and COMMIT as needed and sends each batch through one
 * RunTogether call.
 */
#include "store/postgres/transaction.h"

namespace qalvenor::postgres {

Transaction::~Transaction() {
  // A failure already rolled back leaves no transaction open, so the connection is kept.
  if (begun_ && !committed_ && session_.InTransaction()) session_.Disconnect();
}

std::vector<Rows> Transaction::Run(std::span<const Query> queries) {
  return RunWith(queries, false);
}

std::vector<Rows> Transaction::Commit(std::span<const Query> last) {
  return RunWith(last, true);
}

std::vector<Rows> Transaction::RunWith(std::span<const Query> queries, bool commit) {
  const bool begin = !begun_;
  std::vector<Query> together;
  if (begin) {
    together.push_back(
        {kind_ == Kind::Snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN",
         {}});
  }
  together.insert(together.end(), queries.begin(), queries.end());
  if (commit) together.push_back({"COMMIT", {}});
  // Set before sending, so the destructor still checks the session if RunTogether throws.
  begun_ = true;
  std::vector<Rows> rows = session_.RunTogether(together);
  committed_ = commit;
  // One statement begun and committed together gives three results; only the middle one is
  // returned.
  if (commit) rows.pop_back();
  if (begin) rows.erase(rows.begin());
  return rows;
}

}  // namespace qalvenor::postgres
