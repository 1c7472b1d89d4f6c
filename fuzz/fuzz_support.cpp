/*
 * Gives each reader target its input as a file in a scratch folder, a sink that only adds up
 * sizes, and a check on failures. WriteInput comes first: the path it returns goes to the reader
 * and then to RequireClearMessage.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qalvenor::fuzz {

namespace fs = std::filesystem;

const fs::path& ScratchFolder() {
  static const fs::path folder = [] {
    fs::path d = fs::temp_directory_path() / ("qalvenor-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    // The handler works the path out again because folder, whose construction ends after this
    // registration, is already destroyed when the handler runs.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("qalvenor-fuzz-" + std::to_string(getpid())),
                     ignored);
    });
    return d;
  }();
  return folder;
}

fs::path WriteInput(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const fs::path file = ScratchFolder() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file;
}

void DiscardingSink::Add(const EntryView& entry, std::uint64_t place) {
  for (const Value& field : {entry.name, entry.phone, entry.address}) {
    if (field) bytes_ += field->size();
  }
  bytes_ += place;
}

void DiscardingSink::PassOver(std::string_view reason, std::string_view where) {
  bytes_ += reason.size() + where.size();
}

void DiscardingSink::Note(std::string_view note) {
  bytes_ += note.size();
}

void RequireClearMessage(const std::exception& failure, const fs::path& file) {
  const std::string message = failure.what();
  // Only the last part of the path is looked for, so a message with in.csv alone passes as well as
  // one with the full path.
  if (message.find(file.filename().string()) == std::string::npos) {
    std::fprintf(stderr, "a failure that does not name the file: %s\n", message.c_str());
    std::abort();
  }
}

}  // namespace qalvenor::fuzz
