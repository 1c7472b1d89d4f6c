#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace qalvenor::testing {

// What one run of qalvenor-db gave: its exit status and everything it wrote.
struct ToolResult {
  int status;
  std::string out, err;
};

// Runs qalvenor-db in this process with these arguments (those after the program's name).
ToolResult RunTool(const std::vector<std::string>& args);

// True when the text is well-formed UTF-8.
bool IsUtf8(const std::string& text);

// The file's bytes replaced: for fixtures made from a copy of another file.
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace qalvenor::testing
