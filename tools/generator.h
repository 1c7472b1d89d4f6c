#pragma once

#include <cstdint>
#include <string>

#include "store/entry.h"

namespace qalvenor::tools {

// Realistic phone book entries: Arabic names (first, father, sometimes grandfather, family) and
// some Latin ones, phone numbers in the formats of the Arab countries (some in Arabic-Indic
// digits), Arabic addresses, about 1% null fields and about 2% entries that repeat an earlier one.
// Each entry is a function of the seed and its index alone: the same seed gives the same phone
// book on every machine, and any entry can be made again without the others.
class EntryGenerator {
 public:
  explicit EntryGenerator(std::uint64_t seed) : seed_(seed) {}

  void Generate(std::uint64_t index, Entry& entry) const;

  // The index whose entry this one repeats: an earlier index for a duplicate, else `index`.
  std::uint64_t SourceOf(std::uint64_t index) const;

 private:
  void GenerateFresh(std::uint64_t index, Entry& entry) const;
  std::uint64_t seed_;
};

}  // namespace qalvenor::tools
