/*
 * Makes new, unnamed and temporary files by having the kernel or C library claim the name in the
 * same step that makes the file, so no separate check can go stale. Descriptors are handed to C
 * streams, which then own them, and the errno of a failed call goes through Fail to become a
 * SystemError.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace qalvenor::platform {
namespace {

[[noreturn]] void Fail(int error) {
  const SystemError::Kind kind =
      error == EEXIST ? SystemError::Kind::Exists
                      : (error == EACCES || error == EPERM ? SystemError::Kind::Denied
                                                           : SystemError::Kind::Other);
  throw SystemError(kind, error, std::strerror(error));
}

// An open file without a name: O_TMPFILE where the file system has it, otherwise a unique name
// removed at once.
int OpenUnnamedFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // These three errors mean O_TMPFILE is not supported here (EISDIR comes from kernels that do not
  // know the flag). Any other result goes back as it is, with errno still set for the caller.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/qalvenor-spool-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace

std::FILE* CreateNewStream(const std::string& path) {
  // "x": fail if anything already has this name, even a link to nothing.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) Fail(errno);
  return file;
}

std::FILE* OpenUnnamedStream(const std::string& folder) {
  const int fd = OpenUnnamedFile(folder);
  if (fd < 0) Fail(errno);
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    // Saved first because close may change errno. A failed fdopen leaves the descriptor with us,
    // so it must be closed here.
    const int error = errno;
    close(fd);
    Fail(error);
  }
  return file;
}

std::string TemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  std::string folder = TemporaryFolder() + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so `folder` then holds the real name.
  if (mkdtemp(folder.data()) == nullptr) Fail(errno);
  return folder;
}

bool IsTerminal(std::FILE* stream) noexcept {
  return isatty(fileno(stream)) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // Skips the program's name, unless argc is 0 and there is none to skip.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace qalvenor::platform
