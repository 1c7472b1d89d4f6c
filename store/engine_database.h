#pragma once

#include "store/connection.h"
#include "store/sqlite/database.h"

namespace qalvenor::store {

// The engine's open file under `connection`, for tests and benchmarks that reach the bare engine
// beside the store (a hold taken by hand, the engine's own statements). Throws StoreError when
// the connection is not open. Not part of the seam: the window and the commands never need it.
sqlite::Database& DatabaseOf(Connection& connection);

}  // namespace qalvenor::store
