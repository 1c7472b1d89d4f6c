/*
 * Keeps entries on disk as a run of binary records and reads them back in order. TemporaryFile
 * wraps the stream and turns its failures into ToolError. EntrySpool writes each record as the
 * place, then a tag for each field, followed by size and bytes where there is text; Append and
 * Next must agree on this layout. Appending comes first, then Rewind, then Next until count_
 * records have been read.
 */
#include "tools/spool.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

// The tag keeps a null field apart from an empty text, which is kText with a size of 0.
constexpr std::uint8_t kNull = 0;
constexpr std::uint8_t kText = 1;

}  // namespace

TemporaryFile::TemporaryFile(std::string what)
    : what_(std::move(what)), folder_(platform::TemporaryFolder()) {
  try {
    file_ = platform::OpenUnnamedStream(folder_);
  } catch (const platform::SystemError& error) {
    Fail("making", error.what());
  }
  // The 1 MiB buffer has to be set before the first read or write on the stream.
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20);
}

TemporaryFile::~TemporaryFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void TemporaryFile::Fail(const char* doing) const {
  // Reads errno, so it must be called straight after the call that failed.
  Fail(doing, std::strerror(errno));
}

void TemporaryFile::Fail(const char* doing, const std::string& why) const {
  throw ToolError(std::string(doing) + " the temporary copy of " + what_ + " in " +
                  Quoted(folder_) + " failed: " + why + " (TMPDIR names another folder for it)");
}

void TemporaryFile::Write(const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) Fail("writing");
}

bool TemporaryFile::Read(void* data, std::size_t size) {
  if (size == 0) return true;
  const std::size_t got = std::fread(data, 1, size, file_);
  if (got == size) return true;
  if (got == 0 && std::feof(file_)) return false;
  // A file that ends partway through the bytes asked for is no stream error and leaves no errno to
  // report, so one is set.
  if (!std::ferror(file_)) errno = EIO;
  Fail("reading");
}

void TemporaryFile::ReadWhole(void* data, std::size_t size) {
  if (Read(data, size)) return;
  errno = EIO;
  Fail("reading");
}

long long TemporaryFile::Tell() {
  const off_t offset = ftello(file_);
  if (offset < 0) Fail("reading");
  return static_cast<long long>(offset);
}

void TemporaryFile::Seek(long long offset) {
  // Pushes buffered writes out first, so that a failure there is reported as one of writing.
  if (std::fflush(file_) != 0) Fail("writing");
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) Fail("reading");
}

EntrySpool::EntrySpool() : file_("the entries") {}

void EntrySpool::Append(const EntryView& entry, std::uint64_t place) {
  file_.Write(&place, sizeof place);
  for (const Value& field : {entry.name, entry.phone, entry.address}) {
    const std::uint8_t tag = field ? kText : kNull;
    file_.Write(&tag, sizeof tag);
    if (!field) continue;
    const std::uint64_t size = field->size();
    file_.Write(&size, sizeof size);
    file_.Write(field->data(), field->size());
  }
  ++count_;
}

void EntrySpool::Rewind() {
  file_.Seek(0);
  read_ = 0;
}

EntrySpool::Position EntrySpool::Tell() {
  return {file_.Tell(), read_};
}

// The offset and the record number must belong together, so take both from one Tell between calls
// of Next.
void EntrySpool::Seek(const Position& position) {
  file_.Seek(position.offset);
  read_ = position.read;
}

bool EntrySpool::Next(Spooled& spooled) {
  // The count ends the reading, not the end of the file, so a record that is cut short raises an
  // error.
  if (read_ == count_) return false;
  file_.ReadWhole(&spooled.place, sizeof spooled.place);
  for (std::optional<std::string>* field :
       {&spooled.entry.name, &spooled.entry.phone, &spooled.entry.address}) {
    std::uint8_t tag = kNull;
    file_.ReadWhole(&tag, sizeof tag);
    if (tag == kNull) {
      field->reset();
      continue;
    }
    std::uint64_t size = 0;
    file_.ReadWhole(&size, sizeof size);
    // Makes room for the text first; the read then overwrites the zeros.
    field->emplace(static_cast<std::size_t>(size), '\0');
    file_.ReadWhole((*field)->data(), (*field)->size());
  }
  ++read_;
  return true;
}

}  // namespace qalvenor::tools
