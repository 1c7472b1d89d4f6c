#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "store/entry.h"

namespace qalvenor::tools {

// The entries of a source, kept in an unnamed temporary file while the source is read, so that
// the target is written only once the whole source has been read, in one short transaction.
// Memory holds one entry at a time; the file vanishes with the object (or the process).
class EntrySpool {
 public:
  // In the folder named by TMPDIR, or the system's folder for temporary files (/tmp).
  EntrySpool();
  ~EntrySpool();
  EntrySpool(const EntrySpool&) = delete;
  EntrySpool& operator=(const EntrySpool&) = delete;

  void Append(const EntryView& entry, std::uint64_t place);
  std::uint64_t Count() const noexcept { return count_; }

  // Reading back, in the order appended: call Rewind once, then Next until it gives false.
  void Rewind();
  struct Spooled {
    Entry entry;
    std::uint64_t place = 0;
  };
  bool Next(Spooled& spooled);

 private:
  void Write(const void* data, std::size_t size);
  void Read(void* data, std::size_t size);
  [[noreturn]] void Fail(const char* what) const;
  [[noreturn]] void Fail(const char* what, const std::string& why) const;

  std::string folder_;
  std::FILE* file_ = nullptr;
  std::uint64_t count_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace qalvenor::tools
