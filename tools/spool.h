#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "store/entry.h"

namespace qalvenor::tools {

// An unnamed temporary file in the folder named by TMPDIR, or /tmp, read back from where it is
// told to; it vanishes with the object (or the process). Failures name the folder.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string what);  // what it holds, for messages
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void Write(const void* data, std::size_t size);
  // Reads exactly `size` bytes; gives false, reading nothing, at the end of the file.
  bool Read(void* data, std::size_t size);
  // Reads exactly `size` bytes, which must be there.
  void ReadWhole(void* data, std::size_t size);
  long long Tell();
  void Seek(long long offset);

 private:
  [[noreturn]] void Fail(const char* doing) const;
  [[noreturn]] void Fail(const char* doing, const std::string& why) const;

  std::string what_;
  std::string folder_;
  std::FILE* file_ = nullptr;
};

// The entries of a source, kept in an unnamed temporary file while the source is read, so that
// the target is written only once the whole source has been read, in one short transaction.
// Memory holds one entry at a time; the file vanishes with the object (or the process).
class EntrySpool {
 public:
  // In the folder named by TMPDIR, or the system's folder for temporary files (/tmp).
  EntrySpool();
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
  // Where the reading back has come to, to take it up there again.
  struct Position {
    long long offset = 0;
    std::uint64_t read = 0;
  };
  Position Tell();
  void Seek(const Position& position);

 private:
  TemporaryFile file_;
  std::uint64_t count_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace qalvenor::tools
