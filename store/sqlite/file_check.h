#pragma once

#include <string>

namespace qalvenor::sqlite {

// What lies at a path, from its type and its first bytes.
enum class FileKind { Missing, NotARegularFile, Unreadable, Empty, Sqlite, Access, Other };
FileKind KindOfFile(const std::string& path);

// Refuses, before the engine sees it, anything at the path that cannot be a phone book file: the
// engine would create a missing file, block on a FIFO, and take a zero-byte file for an empty
// database. Throws store::Failure saying why.
void CheckIsPhoneBookFile(const std::string& path);

}  // namespace qalvenor::sqlite
