#include "tools/new_file_in_place.h"

#include <filesystem>
#include <optional>

#include "platform/platform.h"
#include "store/error.h"
#include "store/sqlite/hold_file.h"
#include "store/sqlite/sharing.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = ".qalvenor-new-";

fs::path FolderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, const std::string& why) {
  throw ToolError(what + " " + Quoted(path) + " failed: " + why);
}

// The process number in a temporary's name made for `name`, or none when it is not one.
std::optional<std::int64_t> ProcessOfTemporary(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(kMark)) return std::nullopt;
  entry.remove_prefix(kMark.size());
  const std::size_t dash = entry.find('-');
  if (dash == 0 || dash == entry.npos) return std::nullopt;
  const std::string_view rest = entry.substr(dash + 1);
  // The file itself, its journal, and the lock file of its hold (see HoldFile) with a request
  // for it.
  const std::string file(name);
  if (rest != file && rest != file + "-journal" && rest != file + ".lock" &&
      rest != file + ".lock.want") {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  for (const char c : entry.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Gives `from` the name `to` unless something has that name. Neither rename flags nor hard links
// are had on every share, so the check and a plain rename happen inside the hold of `to`, which
// every program that makes or opens the file on a shared folder takes first.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  try {
    const std::string lock = sqlite::LockFileFor(to);
    // The new file lies in the same folder.
    sqlite::HoldFile hold(lock, sqlite::kDefaultStaleHoldMs, !sqlite::MayBeShared(from));
    hold.Take(sqlite::HoldFile::LongestTakeOverMs(sqlite::kDefaultStaleHoldMs));
    if (platform::Exists(to)) return false;
    if (!platform::Rename(from, to)) Fail("putting in place", to, "the new file is gone");
    return true;
  } catch (const platform::SystemError& error) {
    Fail("putting in place", to, error.what());
  } catch (const store::Failure& failure) {
    Fail("putting in place", to, failure.what());
  }
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  const fs::path file = PathFromUtf8(path);
  const std::string temporary = std::string(kMark) + std::to_string(platform::ProcessId()) + "-" +
                                Utf8FromPath(file.filename());
  return Utf8FromPath(file.has_parent_path() ? file.parent_path() / PathFromUtf8(temporary)
                                             : PathFromUtf8(temporary));
}

void RemoveLeftoverTemporaries(const std::string& path) {
  const fs::path file = PathFromUtf8(path);
  const std::string name = Utf8FromPath(file.filename());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FolderOf(file), ec)) {
    const std::string entryName = Utf8FromPath(entry.path().filename());
    const std::optional<std::int64_t> pid = ProcessOfTemporary(entryName, name);
    // One of this process's own is left from an earlier attempt that did not end normally.
    if (pid && (*pid == platform::ProcessId() || !platform::ProcessRuns(*pid))) {
      fs::remove(entry.path(), ec);
    }
  }
}

bool PutInPlace(const std::string& temporary, const std::string& path) {
  try {
    platform::SyncFile(temporary);
  } catch (const platform::SystemError& error) {
    Fail("writing", path, error.what());
  }
  if (!RenameWithoutReplacing(temporary, path)) return false;
  // The file is whole under its name now, and cannot be taken back: a folder that cannot be synced
  // (some network file systems refuse) must not turn that into a reported failure.
  platform::SyncFolder(Utf8FromPath(FolderOf(PathFromUtf8(path))));
  return true;
}

}  // namespace qalvenor::tools
