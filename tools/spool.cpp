#include "tools/spool.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

constexpr std::uint8_t kNull = 0;
constexpr std::uint8_t kText = 1;

}  // namespace

EntrySpool::EntrySpool() : folder_(platform::TemporaryFolder()) {
  try {
    file_ = platform::OpenUnnamedStream(folder_);
  } catch (const platform::SystemError& error) {
    Fail("making", error.what());
  }
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20);
}

EntrySpool::~EntrySpool() {
  if (file_ != nullptr) std::fclose(file_);
}

void EntrySpool::Fail(const char* what) const {
  Fail(what, std::strerror(errno));
}

void EntrySpool::Fail(const char* what, const std::string& why) const {
  throw ToolError(std::string(what) + " the temporary copy of the entries in " + Quoted(folder_) +
                  " failed: " + why + " (TMPDIR names another folder for it)");
}

void EntrySpool::Write(const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) Fail("writing");
}

void EntrySpool::Read(void* data, std::size_t size) {
  if (size != 0 && std::fread(data, 1, size, file_) != size) {
    if (!std::ferror(file_)) errno = EIO;
    Fail("reading");
  }
}

void EntrySpool::Append(const EntryView& entry, std::uint64_t place) {
  Write(&place, sizeof place);
  for (const Value& field : {entry.name, entry.phone, entry.address}) {
    const std::uint8_t tag = field ? kText : kNull;
    Write(&tag, sizeof tag);
    if (!field) continue;
    const std::uint64_t size = field->size();
    Write(&size, sizeof size);
    Write(field->data(), field->size());
  }
  ++count_;
}

void EntrySpool::Rewind() {
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Fail("writing");
  read_ = 0;
}

bool EntrySpool::Next(Spooled& spooled) {
  if (read_ == count_) return false;
  Read(&spooled.place, sizeof spooled.place);
  for (std::optional<std::string>* field :
       {&spooled.entry.name, &spooled.entry.phone, &spooled.entry.address}) {
    std::uint8_t tag = kNull;
    Read(&tag, sizeof tag);
    if (tag == kNull) {
      field->reset();
      continue;
    }
    std::uint64_t size = 0;
    Read(&size, sizeof size);
    field->emplace(static_cast<std::size_t>(size), '\0');
    Read((*field)->data(), (*field)->size());
  }
  ++read_;
  return true;
}

}  // namespace qalvenor::tools
