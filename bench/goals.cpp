/*
 * Reduces timing samples to a median and reports finished results twice over: as a table for
 * people and as tab-separated lines for tools. Ratios and verdicts are taken as the caller set
 * them; nothing is recomputed here.
 */
#include "bench/goals.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qalvenor::bench {
namespace {

std::string WithUnit(double value, const std::string& unit) {
  char text[64];
  // Four significant digits: 12345.6 ms becomes "1.235e+04 ms". Text beyond 63 characters is cut.
  std::snprintf(text, sizeof text, "%.4g %s", value, unit.c_str());
  return text;
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Four sorted values average indices 1 and 2; five take index 2.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintGoals(const std::string& heading, const std::vector<GoalResult>& results) {
  std::printf("\n== %s ==\n", heading.c_str());
  std::printf("%-34s %12s %12s %9s  %-22s %-34s %s\n", "measure", "ours", "anchor", "ratio",
              "ratio is", "goal", "result");
  for (const GoalResult& r : results) {
    const std::string ours = WithUnit(r.figure, r.unit);
    const std::string anchor = WithUnit(r.anchor, r.unit);
    // An unjudged result shows its own text, whatever `met` says.
    std::printf("%-34s %12s %12s %8.2fx  %-22s %-34s %s\n", r.title.c_str(), ours.c_str(),
                anchor.c_str(), r.ratio, r.ratio_text.c_str(), r.goal.c_str(),
                !r.judged ? r.unjudged.c_str()
                : r.met   ? "MET"
                          : "NOT MET");
  }
  std::fflush(stdout);
}

void AppendFigures(const std::filesystem::path& file, const std::string& label,
                   const std::vector<GoalResult>& results) {
  // Append mode keeps earlier runs' lines and creates a missing file, but not a missing folder.
  std::ofstream out(file, std::ios::app);
  if (!out) throw std::runtime_error("cannot write the figures to " + file.string());
  for (const GoalResult& r : results) {
    // Numbers get the stream's default six significant digits, finer than the table's.
    out << label << '\t' << r.key << '\t' << r.figure << '\t' << r.anchor << '\t' << r.unit << '\t'
        << r.ratio << '\t'
        << (!r.judged ? "n/a"
            : r.met   ? "met"
                      : "not-met")
        << '\n';
  }
}

}  // namespace qalvenor::bench
