#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qalvenor::tools {

// Chooses the language of the messages from the locale (LC_ALL, LC_MESSAGES, LANG, and LANGUAGE
// under a locale other than C), as Debian's tools do: Arabic under an Arabic locale, English under
// C or where there is no translation. The translations are read from share/locale beside the
// program, or above it for a program in a bin/ folder. Until this is called, every text is English.
void UseLocaleLanguage();

// The text in the user's language. `english` is the message's English text, marked where it is
// written so that the build collects it for the translators (po/qalvenor-db.pot).
const char* Tr(const char* english);
std::string Tr(std::string_view english);

// `pattern` (already translated) with %1, %2, ... replaced by the arguments, in any order.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> arguments);

struct Command;

// The commands' summaries and help pages as entries of a translation template (they are written
// where each command is defined, so the build collects them from the commands themselves).
std::string CommandTextsTemplate(std::span<const Command* const> commands);

}  // namespace qalvenor::tools
