#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "store/entry.h"

namespace qalvenor::testing {

// Two processes edit the same entry of the phone book `file` through the store at the same time
// (store_contender at `contender`, `edits` successful edits each, their logs in `dir`). Each edit
// stores the number it read plus one, so an edit that overwrote the other process's without
// seeing it would store a number twice: the test expects every number from 1 to the total stored
// exactly once, and every edit that met the other's change told so. The phone book starts with
// the entries {"shared entry", "0", "nobody"} and {"another entry", "x", "y"}; `read` gives the
// entries it holds, through a connection of its own. Prints the figure under `name`.
void ExpectTwoEditorsLoseNothing(const std::filesystem::path& file,
                                 const std::filesystem::path& dir, const char* contender, int edits,
                                 const std::function<std::vector<Entry>()>& read, const char* name);

}  // namespace qalvenor::testing
