#include "tools/new_file_in_place.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = ".qalvenor-new-";

fs::path FolderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw ToolError(what + " " + Quoted(path) + " failed: " + std::strerror(error));
}

void SyncFile(const fs::path& file, const std::string& path) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("writing", path, errno);
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!synced) Fail("writing", path, error);
}

// The process number in a temporary's name made for `name`, or none when it is not one.
std::optional<pid_t> ProcessOfTemporary(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(kMark)) return std::nullopt;
  entry.remove_prefix(kMark.size());
  const std::size_t dash = entry.find('-');
  if (dash == 0 || dash == entry.npos) return std::nullopt;
  const std::string_view rest = entry.substr(dash + 1);
  if (rest != name && rest != std::string(name) + "-journal") return std::nullopt;
  pid_t pid = 0;
  for (const char c : entry.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool IsRunning(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// renameat2 with RENAME_NOREPLACE; where the file system does not have it, a hard link (which
// never replaces either) and the removal of the old name.
bool RenameWithoutReplacing(const fs::path& from, const fs::path& to, const std::string& path) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Fail("putting in place", path, errno);
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    Fail("putting in place", path, errno);
  }
  unlink(from.c_str());
  return true;
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  const fs::path file = PathFromUtf8(path);
  const std::string temporary =
      std::string(kMark) + std::to_string(getpid()) + "-" + file.filename().string();
  return (file.has_parent_path() ? file.parent_path() / temporary : fs::path(temporary)).string();
}

void RemoveLeftoverTemporaries(const std::string& path) {
  const fs::path file = PathFromUtf8(path);
  const std::string name = file.filename().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FolderOf(file), ec)) {
    const std::string entryName = entry.path().filename().string();
    const std::optional<pid_t> pid = ProcessOfTemporary(entryName, name);
    // One of this process's own is left from an earlier attempt that did not end normally.
    if (pid && (*pid == getpid() || !IsRunning(*pid))) fs::remove(entry.path(), ec);
  }
}

bool PutInPlace(const std::string& temporary, const std::string& path) {
  const fs::path from = PathFromUtf8(temporary);
  const fs::path to = PathFromUtf8(path);
  SyncFile(from, path);
  if (!RenameWithoutReplacing(from, to, path)) return false;
  // The file is whole under its name now, and cannot be taken back: a folder that cannot be synced
  // (some network file systems refuse) must not turn that into a reported failure.
  const int folder = open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace qalvenor::tools
