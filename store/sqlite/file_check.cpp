/*
 * Sorts what lies at a path into a FileKind by asking the file system first and reading the
 * leading bytes only of a non-empty regular file. One private inspection gathers the facts; one
 * public function returns just the kind, while the other turns every kind but Sqlite into a
 * store::Failure with its own wording. No state is kept between calls, so an answer holds only for
 * the moment of the look.
 */
#include "store/sqlite/file_check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "store/error.h"
#include "util/text.h"

namespace qalvenor::sqlite {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;
using store::Failure;

// The explicit length keeps the closing NUL as the 16th byte of the signature; without it the view
// would end after 15.
constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

struct FileFacts {
  FileKind kind = FileKind::Other;
  bool dangling_link = false;
  bool folder = false;
  std::uintmax_t size = 0;
  // Views a string literal, so it stays valid after the buffer the bytes were read into is gone.
  std::string_view access_engine;  // "Jet" or "ACE" for an Access file
  std::string why_unreadable;
  bool no_permission = false;  // unreadable because the system refuses this user
};

// The name takes 15 bytes from offset 4, hence the minimum of 19; the length test also keeps
// substr from throwing on a very short file.
std::string_view AccessEngine(std::string_view head) {
  if (head.size() < 19) return {};
  if (head.substr(4, 15) == "Standard Jet DB") return "Jet";
  if (head.substr(4, 15) == "Standard ACE DB") return "ACE";
  return {};
}

FileFacts Inspect(const std::string& path) {
  FileFacts facts;
  std::error_code ec;
  const fs::path file = PathFromUtf8(path);
  const fs::file_status status = fs::status(file, ec);
  // Tested before ec, which may be set for a missing file too. status follows links, so a link to
  // nothing also ends here, and symlink_status then looks at the link itself.
  if (status.type() == fs::file_type::not_found) {
    facts.kind = FileKind::Missing;
    facts.dangling_link = fs::is_symlink(fs::symlink_status(file, ec));
    return facts;
  }
  if (ec) {
    facts.kind = FileKind::Unreadable;
    facts.why_unreadable = "the file cannot be examined: " + ec.message();
    facts.no_permission = ec == std::errc::permission_denied;
    return facts;
  }
  // Must come before the open below, which would block on a FIFO without a writer.
  if (status.type() != fs::file_type::regular) {
    facts.kind = FileKind::NotARegularFile;
    facts.folder = status.type() == fs::file_type::directory;
    return facts;
  }
  facts.size = fs::file_size(file, ec);
  if (ec) {
    facts.kind = FileKind::Unreadable;
    facts.why_unreadable = "the file's size cannot be read: " + ec.message();
    return facts;
  }
  if (facts.size == 0) {
    facts.kind = FileKind::Empty;
    return facts;
  }
  std::array<char, 32> head{};
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    facts.kind = FileKind::Unreadable;
    facts.no_permission = errno == EACCES;
    facts.why_unreadable =
        facts.no_permission ? "there is no permission to read the file" : "the file cannot be read";
    return facts;
  }
  in.read(head.data(), head.size());
  // A file shorter than the buffer makes read fail, but gcount still gives the bytes that arrived:
  // 10 bytes give a view of 10, which matches no signature and leaves the kind at Other.
  const std::string_view start(head.data(), static_cast<std::size_t>(in.gcount()));
  facts.access_engine = AccessEngine(start);
  if (!facts.access_engine.empty()) {
    facts.kind = FileKind::Access;
  } else if (start.starts_with(kSqliteHeader)) {
    facts.kind = FileKind::Sqlite;
  }
  return facts;
}

}  // namespace

FileKind KindOfFile(const std::string& path) {
  return Inspect(path).kind;
}

void CheckIsPhoneBookFile(const std::string& path) {
  const FileFacts facts = Inspect(path);
  switch (facts.kind) {
    case FileKind::Missing:
      throw Failure(ErrorKind::FileMissing,
                    facts.dangling_link ? "the file is a link to something that does not exist"
                                        : "there is no such file");
    case FileKind::Unreadable:
      throw Failure(facts.no_permission ? ErrorKind::NoPermission : ErrorKind::Io,
                    facts.why_unreadable);
    case FileKind::NotARegularFile:
      throw Failure(ErrorKind::NotAFile,
                    facts.folder ? "it is a folder, not a database file"
                                 : "it is not a regular file (a pipe, device or socket)");
    case FileKind::Empty:
      throw Failure(ErrorKind::NotADatabase, "the file is empty (0 bytes)");
    case FileKind::Access:
      throw Failure(ErrorKind::AccessFormat, "it is an Access-format (" +
                                                 std::string(facts.access_engine) +
                                                 ") database, not an SQLite phone book");
    case FileKind::Other:
      throw Failure(ErrorKind::NotADatabase, "it is not an SQLite database");
    case FileKind::Sqlite:
      break;
  }
  // The kind rests on the first 16 bytes alone: a 100-byte file with the right header is Sqlite to
  // KindOfFile but refused here as Corrupt.
  if (facts.size < 512) {
    throw Failure(ErrorKind::Corrupt,
                  "the file is cut short (" + std::to_string(facts.size) + " bytes)");
  }
}

}  // namespace qalvenor::sqlite
