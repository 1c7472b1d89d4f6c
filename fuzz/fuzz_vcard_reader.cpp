// libFuzzer target: reads an arbitrary file as a vCard source of qalvenor-db import. The reader's
// own error, naming the file, is the expected outcome for most inputs; a crash, a sanitizer report,
// a hang or any other exception is a finding.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/errors.h"
#include "tools/vcard_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = qalvenor::fuzz;
  const auto file = fuzz::WriteInput("in.vcf", data, size);
  fuzz::DiscardingSink sink;
  try {
    qalvenor::tools::ReadVCards(file.string(), sink);
  } catch (const qalvenor::tools::ToolError& failure) {
    fuzz::RequireClearMessage(failure, file);
  }
  return 0;
}
