#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/source.h"

namespace qalvenor::fuzz {

// This process's own scratch folder, made on first use and removed at exit.
const std::filesystem::path& ScratchFolder();

// A file of ScratchFolder(), holding the input.
std::filesystem::path WriteInput(std::string_view name, const std::uint8_t* data, std::size_t size);

// Takes what a reader gives and drops it, keeping its views alive only during each call.
class DiscardingSink : public tools::EntrySink {
 public:
  void Add(const EntryView& entry, std::uint64_t place) override;
  void PassOver(std::string_view reason, std::string_view where) override;
  void Reached(std::uint64_t, std::uint64_t) override {}
  void Note(std::string_view note) override;
  void LeftOut(std::uint64_t, std::uint64_t) override {}

 private:
  std::size_t bytes_ = 0;
};

// A reader's failure must be its own clear message, naming the file read: anything else aborts,
// which libFuzzer reports as a finding.
void RequireClearMessage(const std::exception& failure, const std::filesystem::path& file);

}  // namespace qalvenor::fuzz
