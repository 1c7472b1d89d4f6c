#pragma once

#include <span>

#include "store/entry.h"

namespace qalvenor::tools {

// The few dozen hand-written entries of "qalvenor-db sample": Arabic names, phone numbers in the
// formats of several Arab countries (one in Arabic-Indic digits), addresses; one name with a
// double space inside it and one entry without an address (null).
std::span<const EntryView> SampleEntries();

}  // namespace qalvenor::tools
