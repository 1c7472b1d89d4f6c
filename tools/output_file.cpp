/*
 * Creates files only under free names and takes away what was not finished. A NewFile is
 * constructed, written and closed; until Close takes over the stream, the destructor closes and
 * deletes the file.
 */
#include "tools/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/files.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {

namespace fs = std::filesystem;

bool NameIsTaken(const std::string& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself; following it would make a dangling link seem a free
  // name.
  return fs::exists(fs::symlink_status(PathFromUtf8(path), ignored));
}

void RefuseTakenName(const std::string& path) {
  throw ToolError(
      Format(Tr("%1 already exists; qalvenor-db never overwrites a file"), {Quoted(path)}));
}

std::FILE* CreateFileExclusively(const std::string& path) {
  try {
    return platform::CreateNewStream(path);
  } catch (const platform::SystemError& error) {
    // Some other error may still come from a taken name, so the name is looked at as well.
    if (error.kind() == platform::SystemError::Kind::Exists || NameIsTaken(path)) {
      RefuseTakenName(path);
    }
    throw ToolError("cannot create " + Quoted(path) + ": " + error.what());
  }
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  // The journal goes first, so that it is not left beside a name that a new file may take.
  fs::remove(PathFromUtf8(path + "-journal"), ignored);
  fs::remove(PathFromUtf8(path), ignored);
}

NewFile::NewFile(std::string path) : path_(std::move(path)), file_(CreateFileExclusively(path_)) {}

NewFile::~NewFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  RemoveFile(path_);
}

void NewFile::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail(errno);
}

void NewFile::Close() {
  // Emptied first, so the destructor does nothing after Close, whether it succeeds or throws.
  std::FILE* file = std::exchange(file_, nullptr);
  const bool flushed = std::fflush(file) == 0;
  // Saved at once, as fclose may overwrite errno.
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  const int closeError = errno;
  if (flushed && closed) return;
  RemoveFile(path_);
  throw ToolError("writing " + Quoted(path_) +
                  " failed: " + std::strerror(flushed ? closeError : flushError));
}

void NewFile::Fail(int error) {
  throw ToolError("writing " + Quoted(path_) + " failed: " + std::strerror(error));
}

}  // namespace qalvenor::tools
