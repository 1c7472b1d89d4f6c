// libFuzzer target: reads an arbitrary file as a CSV source of qalvenor-db import. The reader's
// own error, naming the file, is the expected outcome for most inputs; a crash, a sanitizer report,
// a hang or any other exception is a finding.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/csv_format.h"
#include "tools/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = qalvenor::fuzz;
  const auto file = fuzz::WriteInput("in.csv", data, size);
  fuzz::DiscardingSink sink;
  try {
    qalvenor::tools::ReadCsv(file.string(), {}, sink);
  } catch (const qalvenor::tools::ToolError& failure) {
    fuzz::RequireClearMessage(failure, file);
  }
  return 0;
}
