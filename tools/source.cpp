#include "tools/source.h"

#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

std::string ListOf(std::span<const std::string> names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "\"" + name + "\"";
  }
  return list.empty() ? "none" : list;
}

}  // namespace

ColumnIndexes ResolveColumns(const ColumnChoice& choice, std::span<const std::string> available,
                             const std::string& source) {
  const std::array<std::pair<const std::string*, std::string_view>, 3> wanted = {
      {{&choice.name, "name"}, {&choice.phone, "phone"}, {&choice.address, "address"}}};
  ColumnIndexes indexes;
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    const std::string& column = *wanted[f].first;
    if (column.empty()) continue;
    for (std::size_t i = 0; i < available.size(); ++i) {
      if (!EqualsIgnoringCase(available[i], column)) continue;
      if (indexes[f]) {
        throw ToolError(Quoted(source) + " has two columns named \"" + column +
                        "\"; rename one of them");
      }
      indexes[f] = i;
    }
    if (!indexes[f]) {
      const std::string option = "--" + std::string(wanted[f].second) + "-column";
      throw ToolError(Quoted(source) + " has no column \"" + column +
                      "\" (its columns: " + ListOf(available) + "); name the " +
                      std::string(wanted[f].second) + " column with " + option + ", or give " +
                      option + " '' to leave that field empty (null)");
    }
  }
  return indexes;
}

}  // namespace qalvenor::tools
