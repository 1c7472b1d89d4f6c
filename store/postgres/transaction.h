#pragma once

#include <span>
#include <vector>

#include "store/postgres/session.h"

namespace qalvenor::postgres {

// A transaction on a session, ended when it goes out of scope: one not committed by then is
// dropped with the connection (the server rolls it back, and the next statement connects again),
// which also ends one whose statement is still on its way. Its BEGIN goes with the first
// statements run through it, and its COMMIT with the last: one round trip each. A statement that
// fails inside Run or Commit rolls the transaction back at once (see Session::RunTogether).
class Transaction {
 public:
  enum class Kind {
    ReadWrite,
    // Reads only, all from one snapshot of the database (REPEATABLE READ).
    Snapshot,
  };

  explicit Transaction(Session& session, Kind kind = Kind::ReadWrite) noexcept
      : session_(session), kind_(kind) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Begins the transaction now, for statements the caller runs on the session itself.
  void Begin() { Run({}); }
  // Runs the statements in the transaction, beginning it with them if not yet begun; their rows.
  std::vector<Rows> Run(std::span<const Query> queries);
  // Runs the statements and commits, in one round trip; their rows. Throws as Session does: a
  // ConnectionLost from here leaves it unknown whether the transaction was committed.
  std::vector<Rows> Commit(std::span<const Query> last = {});

 private:
  std::vector<Rows> RunWith(std::span<const Query> queries, bool commit);

  Session& session_;
  Kind kind_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace qalvenor::postgres
