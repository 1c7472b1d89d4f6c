#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qalvenor {

// True when a and b are the same text but for the case of their ASCII letters, as the engine
// compares table and column names and as provider names are compared; every other byte exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A path given as UTF-8 text (as on the command line or from the window), as the file system
// takes it.
std::filesystem::path PathFromUtf8(std::string_view path);
// A path as UTF-8 text, whatever the system's own encoding of paths (UTF-16 on Windows).
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace qalvenor
