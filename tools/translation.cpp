#include "tools/translation.h"

#if __has_include(<libintl.h>)
#include <libintl.h>
#define QALVENOR_GETTEXT 1
#endif

#include <clocale>
#include <filesystem>
#include <system_error>

#include "tools/command.h"

namespace qalvenor::tools {
namespace {

#ifdef QALVENOR_GETTEXT
constexpr const char* kDomain = "qalvenor-db";

// The folder of the running program, or empty where it cannot be found.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

std::filesystem::path TranslationsFolder() {
  const auto folder = ProgramFolder();
  for (const auto& candidate : {folder / "share/locale", folder.parent_path() / "share/locale"}) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  return {};
}
#endif

// A text as the string of a PO entry, one quoted line for each of its lines.
std::string PoString(std::string_view text) {
  std::string po = "\"\"\n\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') po += '\\';
    if (c == '\n') {
      po += "\\n\"\n\"";
    } else {
      po += c;
    }
  }
  po += "\"\n";
  return po;
}

}  // namespace

#ifdef QALVENOR_GETTEXT
void UseLocaleLanguage() {
  // Only the messages follow the locale: numbers, character classes and the rest stay as the
  // commands expect them, whatever the user's locale.
  if (std::setlocale(LC_MESSAGES, "") == nullptr) return;
  const auto folder = TranslationsFolder();
  if (folder.empty()) return;
  bindtextdomain(kDomain, folder.string().c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* english) {
  return dgettext(kDomain, english);
}
#else
// Without gettext (a Windows build), every text stays English.
void UseLocaleLanguage() {}

const char* Tr(const char* english) {
  return english;
}
#endif

std::string Tr(std::string_view english) {
  return Tr(std::string(english).c_str());
}

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    const auto index = static_cast<std::size_t>(next - '1');
    if (pattern[i] == '%' && next >= '1' && next <= '9' && index < arguments.size()) {
      text += *(arguments.begin() + index);
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string CommandTextsTemplate(std::span<const Command* const> commands) {
  // The texts hold Arabic (the window's captions, which import reads as column names).
  std::string pot = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  for (const Command* command : commands) {
    for (const std::string_view text : {command->summary, command->help}) {
      pot += "#. qalvenor-db " + std::string(command->name) + "\nmsgid " + PoString(text) +
             "msgstr \"\"\n\n";
    }
  }
  return pot;
}

}  // namespace qalvenor::tools
