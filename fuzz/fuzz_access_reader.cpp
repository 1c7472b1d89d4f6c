// libFuzzer target: reads an arbitrary file as an Access source of qalvenor-db import, through the
// confined reading process with tight limits, as the command does. libmdb itself is not fuzzed
// here (its crashes and hangs happen in the child, which is the point): a finding is a crash or
// hang of this parent process, or a failure of the child that does not come out as a clear
// message naming the file.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/access_source.h"
#include "tools/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = qalvenor::fuzz;
  namespace tools = qalvenor::tools;
  const auto file = fuzz::WriteInput("in.mdb", data, size);
  tools::AccessOptions options;
  // Any table and column names: an input that holds them reaches the rows.
  options.table = "Table1";
  options.columns = {"A", "B", ""};
  options.limits = tools::ChildLimits{std::chrono::milliseconds(250), std::uint64_t{128} << 20,
                                      std::uint64_t{8} * size + (std::uint64_t{1} << 20)};
  fuzz::DiscardingSink sink;
  try {
    tools::ReadAccess(file.string(), options, sink);
  } catch (const tools::ToolError& failure) {
    fuzz::RequireClearMessage(failure, file);
  }
  return 0;
}
