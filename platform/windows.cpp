// The platform layer on Windows: paths come in as UTF-8 and go to the system as UTF-16, so that
// folders with Arabic names work; the system's messages come back as UTF-8.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which these need.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_text.h"

namespace qalvenor::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
  throw SystemError(KindOf(error), static_cast<int>(error),
                    what + " '" + path + "': " + MessageOf(error));
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A file handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now, reporting a failure (a share may report a failed write only here).
  bool Close() noexcept { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// Readers let every other opener in, so that a read never makes another computer's rename or
// removal of the lock file fail. A writer lets others read only: nobody renames or removes the
// file while it is being written, which the hold's protocol never needs.
constexpr DWORD kShareForReading = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareForWriting = FILE_SHARE_READ;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Writes `bytes` at the start of the file, flushes it to the disk (unless told not to) and closes
// it.
void WriteSyncClose(Handle& file, const std::string& path, std::string_view bytes,
                    Flush flush = Flush::ToDisk) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - done, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr) == 0) {
      Fail("writing", path, GetLastError());
    }
    if (written == 0) Fail("writing", path, ERROR_WRITE_FAULT);
    done += written;
  }
  if (flush == Flush::ToDisk && FlushFileBuffers(file.get()) == 0) {
    Fail("writing", path, GetLastError());
  }
  if (!file.Close()) Fail("writing", path, GetLastError());
}

std::size_t ReadFrom(HANDLE file, char* buffer, std::size_t maxBytes, const std::string& path) {
  std::size_t done = 0;
  while (done < maxBytes) {
    const DWORD piece = static_cast<DWORD>(
        std::min<std::size_t>(maxBytes - done, std::numeric_limits<DWORD>::max()));
    DWORD read = 0;
    if (::ReadFile(file, buffer + done, piece, &read, nullptr) == 0) {
      Fail("reading", path, GetLastError());
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

// Unbuffered reads need a buffer and a length that are multiples of the sector size; a page is
// a multiple of every sector size in use.
constexpr std::size_t kDirectAlign = 4096;

struct FreePages {
  void operator()(char* pages) const noexcept { VirtualFree(pages, 0, MEM_RELEASE); }
};

// Reads around this computer's cache: on a share the client then asks the server each time.
// Nothing where that cannot be done; the plain read that follows then tells why.
std::optional<std::string> ReadUnbuffered(const std::string& path, std::size_t maxBytes) {
  Handle file(Open(path, GENERIC_READ, kShareForReading, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING));
  if (!file.valid()) return std::nullopt;
  const std::size_t size =
      std::max(kDirectAlign, (maxBytes + kDirectAlign - 1) / kDirectAlign * kDirectAlign);
  std::unique_ptr<char, FreePages> buffer(
      static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)));
  if (!buffer) throw std::bad_alloc();
  DWORD read = 0;
  std::size_t done = 0;
  while (done < size) {
    if (::ReadFile(file.get(), buffer.get() + done, static_cast<DWORD>(size - done), &read,
                   nullptr) == 0) {
      return std::nullopt;  // a file system that takes the flag but not the read
    }
    if (read == 0) break;
    done += read;
    if (read % kDirectAlign != 0) break;  // the end of the file
  }
  return std::string(buffer.get(), std::min(done, maxBytes));
}

// The system's kinds of file system that live on this computer's own disks.
constexpr std::array<std::wstring_view, 7> kLocalFileSystems = {L"NTFS",  L"ReFS", L"FAT", L"FAT32",
                                                                L"exFAT", L"CDFS", L"UDF"};

bool IsUncPath(std::wstring_view path) {
  // \\server\share, and \\?\UNC\server\share; \\?\C:\ and \\.\ name local devices.
  if (path.starts_with(L"\\\\?\\")) return path.substr(4).starts_with(L"UNC\\");
  return path.starts_with(L"\\\\") && !path.starts_with(L"\\\\.\\");
}

bool IsLocalFileSystem(std::wstring_view name) {
  return std::any_of(
      kLocalFileSystems.begin(), kLocalFileSystems.end(), [&](std::wstring_view local) {
        return CompareStringOrdinal(local.data(), static_cast<int>(local.size()), name.data(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
      });
}

}  // namespace

bool CreateExclusively(const std::string& path, std::string_view bytes) {
  return CreateExclusively(path, bytes, Flush::ToDisk);
}

bool CreateExclusively(const std::string& path, std::string_view bytes, Flush flush) {
  Handle file(Open(path, GENERIC_WRITE, kShareForWriting, CREATE_NEW));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    Fail("making", path, error);
  }
  try {
    WriteSyncClose(file, path, bytes, flush);
  } catch (const SystemError&) {
    if (file.valid()) file.Close();
    DeleteFileW(Wide(path).c_str());
    throw;
  }
  return true;
}

bool OverwriteExisting(const std::string& path, std::string_view bytes) {
  return OverwriteExisting(path, bytes, Flush::ToDisk);
}

bool OverwriteExisting(const std::string& path, std::string_view bytes, Flush flush) {
  Handle file(Open(path, GENERIC_WRITE, kShareForWriting, OPEN_EXISTING));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return false;
    Fail("writing", path, error);
  }
  WriteSyncClose(file, path, bytes, flush);
  return true;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  WriteFile(path, bytes, Flush::ToDisk);
}

void WriteFile(const std::string& path, std::string_view bytes, Flush flush) {
  Handle file(Open(path, GENERIC_WRITE, kShareForWriting, CREATE_ALWAYS));
  if (!file.valid()) Fail("writing", path, GetLastError());
  WriteSyncClose(file, path, bytes, flush);
}

std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes, Cache cache) {
  if (cache == Cache::Bypass) {
    if (std::optional<std::string> direct = ReadUnbuffered(path, maxBytes)) return direct;
  }
  Handle file(Open(path, GENERIC_READ, kShareForReading, OPEN_EXISTING));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return std::nullopt;
    Fail("reading", path, error);
  }
  std::string content(maxBytes, '\0');
  content.resize(ReadFrom(file.get(), content.data(), maxBytes, path));
  return content;
}

void DropCachedData(const std::string&) noexcept {
  // Windows has no call for this; ReadFile with Cache::Bypass reads around the cache instead.
}

void SyncFile(const std::string& path) {
  // FlushFileBuffers needs a handle that may write.
  Handle file(Open(path, GENERIC_WRITE, kShareForReading, OPEN_EXISTING));
  if (!file.valid()) Fail("syncing", path, GetLastError());
  if (FlushFileBuffers(file.get()) == 0) Fail("syncing", path, GetLastError());
}

void SyncFolder(const std::string&) noexcept {
  // NTFS journals its folders' entries itself, and a rename made with MOVEFILE_WRITE_THROUGH is
  // on the disk when it returns; there is no folder to flush.
}

bool Rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) return true;
  const DWORD error = GetLastError();
  if (IsMissing(error) && !Exists(from)) return false;
  Fail("renaming", from, error);
}

bool system::RemoveOnce(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str()) != 0) return true;
  const DWORD error = GetLastError();
  if (IsMissing(error)) return false;
  Fail("removing", path, error);
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::int64_t> ModificationTimeNs(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &facts) == 0) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return std::nullopt;
    Fail("looking at", path, error);
  }
  // 100 ns steps since 1601-01-01 UTC.
  constexpr std::int64_t kStepsFrom1601To1970 = 116'444'736'000'000'000;
  const auto steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32) |
      facts.ftLastWriteTime.dwLowDateTime);
  return (steps - kStepsFrom1601To1970) * 100;
}

FileSystemKind KindOfFileSystem(const std::string& path) noexcept {
  try {
    const std::wstring wide = Wide(path.empty() ? "." : path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
      full.resize(length);
      length =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) return FileSystemKind::Shared;
    full.resize(length);
    if (IsUncPath(full)) return FileSystemKind::Shared;
    // As on POSIX, a path that leads nowhere has no file system to be told.
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return FileSystemKind::Shared;

    std::wstring root(full.size() + 1, L'\0');
    if (GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())) == 0) {
      return FileSystemKind::Shared;
    }
    root.resize(wcslen(root.c_str()));
    if (IsUncPath(root)) return FileSystemKind::Shared;
    switch (GetDriveTypeW(root.c_str())) {
      case DRIVE_FIXED:
      case DRIVE_REMOVABLE:
      case DRIVE_CDROM:
      case DRIVE_RAMDISK:
        break;
      default:  // a network drive, or a drive the system cannot tell
        return FileSystemKind::Shared;
    }
    std::array<wchar_t, MAX_PATH + 1> name{};
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name.data(),
                              static_cast<DWORD>(name.size())) == 0) {
      return FileSystemKind::Shared;
    }
    return IsLocalFileSystem(name.data()) ? FileSystemKind::Local : FileSystemKind::Shared;
  } catch (...) {
    return FileSystemKind::Shared;
  }
}

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ULONG piece =
        static_cast<ULONG>(std::min<std::size_t>(count - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + done),
                                            piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw SystemError(SystemError::Kind::Other, static_cast<int>(status),
                        "the system gave no random bytes (BCryptGenRandom failed)");
    }
    done += piece;
  }
  return bytes;
}

std::string ComputerName() {
  for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) continue;
    std::wstring name(size, L'\0');
    if (GetComputerNameExW(format, name.data(), &size) == 0 || size == 0) continue;
    name.resize(size);
    return Utf8(name);
  }
  return "unknown";
}

std::int64_t ProcessId() noexcept {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool ProcessRuns(std::int64_t pid) noexcept {
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

std::int64_t BootClockNs() noexcept {
  // Milliseconds since the computer started, sleep included: plenty for stale times of seconds.
  return static_cast<std::int64_t>(GetTickCount64()) * 1'000'000;
}

}  // namespace qalvenor::platform
