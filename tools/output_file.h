#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qalvenor::tools {

// Whether anything (a file, a folder, a link, even one to nothing) has the name.
bool NameIsTaken(const std::string& path);

// The failure of a command that makes a new file whose name is taken: never overwritten.
[[noreturn]] void RefuseTakenName(const std::string& path);

// Creates a new, empty file, failing when anything (a file, a folder, a link) already has the
// name. Throws ToolError.
std::FILE* CreateFileExclusively(const std::string& path);

// Removes the file and its rollback journal, if there is one; never fails.
void RemoveFile(const std::string& path);

// A new file written in one go: created exclusively, and removed again unless Close succeeds.
class NewFile {
 public:
  explicit NewFile(std::string path);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(std::string_view bytes);
  // Writes out what is buffered and closes the file, which then stays. Throws ToolError.
  void Close();

 private:
  [[noreturn]] void Fail(int error);
  std::string path_;
  std::FILE* file_;
};

}  // namespace qalvenor::tools
