#pragma once

#include <chrono>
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

// Runs "qalvenor-db import" with these options, then SOURCE and TARGET.
ToolResult RunImport(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::vector<std::string> options = {});

// True when the text is well-formed UTF-8.
bool IsUtf8(const std::string& text);

// The file's bytes replaced: for fixtures made from a copy of another file.
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// The built qalvenor-db, started as a process of its own: for what needs a real process (signals).
class ToolProcess {
 public:
  // Standard output and error go to files in `dir`.
  ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& dir);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Not on Windows, which has no signals: there it throws.
  void Signal(int sig) const;
  // Waits for the process to end, for at most `limit`; gives its exit status (128 and the signal,
  // as a shell has it, when a signal ended it), or -1 when it was still running (it is then
  // killed).
  int Wait(std::chrono::milliseconds limit);
  std::string Out() const;
  std::string Err() const;

 private:
  int pid_ = -1;
  void* process_ = nullptr;  // on Windows: the process's handle
  std::filesystem::path out_, err_;
};

// The Access-format fixtures, in the shared folder beside the checkout.
inline const std::filesystem::path kAccessFixtures = QALVENOR_ACCESS_FIXTURES;

}  // namespace qalvenor::testing
