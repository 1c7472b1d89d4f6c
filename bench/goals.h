#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qalvenor::bench {

// One measured figure beside the anchor it is judged against, both measured in the same run.
struct GoalResult {
  std::string key;         // short name for tables and plots, e.g. "search_end"
  std::string title;       // what was measured, for people
  double figure = 0;       // ours, in `unit`
  double anchor = 0;       // the anchor, in `unit`
  std::string unit;        // "ms", "MiB"...
  double ratio = 0;        // as the goal states it (see `ratio_text`)
  std::string ratio_text;  // e.g. "ours / sqlite3" or "sqlite / ours"
  std::string goal;        // the goal in words
  bool met = false;
  // False below the size a goal is set for, where the figure says nothing about it (memory at a
  // few thousand entries is lost in the noise of the program's own allocations).
  bool judged = true;
  std::string unjudged = "not judged at this size";  // the result column where not judged
};

// The middle value of `values` (the mean of the two middle ones for an even count); 0 when empty.
double Median(std::vector<double> values);

// Prints the results as an aligned table: figure, anchor, ratio, goal, met or not.
void PrintGoals(const std::string& heading, const std::vector<GoalResult>& results);

// Appends the results as tab-separated lines (label, key, figure, anchor, ratio, met) for the
// scaling picture and the table in the docs.
void AppendFigures(const std::filesystem::path& file, const std::string& label,
                   const std::vector<GoalResult>& results);

}  // namespace qalvenor::bench
