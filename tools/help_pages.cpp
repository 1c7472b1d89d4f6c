/*
 * Turns the plain-text help of commands into man markup, and their names and option rules into a
 * bash completion script. HelpAsMan goes through a help text line by line, and the indentation
 * together with the block it is in decides the markup; ManPageInclude puts the results under one
 * section heading. BashCompletion reads no help text: it sets a list of names and one case branch
 * per command between three fixed pieces of script. The line helpers hand back views into the
 * caller's text, so that text must outlive them.
 */
#include "tools/help_pages.h"

#include <vector>

namespace qalvenor::tools {
namespace {

// A final newline adds no empty last line, but an empty line inside the text is kept, as HelpAsMan
// needs it to end a block: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Takes off spaces only, not tabs; a text of nothing but spaces gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Text in roff: a backslash is the escape character, "\-" keeps a hyphen-minus that can be copied
// into a shell, and a line must not begin with a control character. help2man also reads a line
// that begins with "[" or "/" in its include files as a section name or pattern.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapedLine(std::string_view text) {
  // "\&" prints nothing, so the line reads the same but no longer starts with the special
  // character: ".mdb" becomes "\&.mdb".
  const bool control =
      !text.empty() && (text[0] == '.' || text[0] == '\'' || text[0] == '[' || text[0] == '/');
  return (control ? "\\&" : "") + Escaped(text) + "\n";
}

// At least one capital and no small letter: "NAME" passes, "1252" fails for want of a letter, and
// "[OPTIONS]" passes because other characters are not looked at.
bool IsPlaceholder(std::string_view word) {
  bool letter = false;
  for (const char c : word) {
    if (c >= 'a' && c <= 'z') return false;
    letter = letter || (c >= 'A' && c <= 'Z');
  }
  return letter;
}

// The first column of a list: options and file name endings in bold, placeholders in italics.
std::string Term(std::string_view term) {
  // The zero-width start protects a plain first word such as "[x]", which gets no font change in
  // front of it.
  std::string out = "\\&";
  bool first = true;
  for (std::string_view rest = term; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Empty words come from runs of spaces; skipping them leaves one space between words.
    if (word.empty()) continue;
    if (!first) out += ' ';
    first = false;
    if (word[0] == '-' || word[0] == '.') {
      out += "\\fB" + Escaped(word) + "\\fR";
    } else if (IsPlaceholder(word)) {
      out += "\\fI" + Escaped(word) + "\\fR";
    } else {
      out += Escaped(word);
    }
  }
  return out + "\n";
}

// A line of its own such as "Options:" that introduces a list.
bool IsHeading(std::string_view line) {
  // The first colon must be the last character: "Options:" passes, "Note: see:" does not, and
  // neither does ":" alone.
  return line.size() > 1 && line.find(':') == line.size() - 1;
}

// The completion script around the list of commands and the options of each.
constexpr std::string_view kCompletionStart =
    R"sh(# bash completion for qalvenor-db                                       -*- shell-script -*-
# Made by the build from the commands and options that qalvenor-db takes. bash-completion loads it
# from share/bash-completion/completions/; it can also be sourced from ~/.bashrc.

_qalvenor_db() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands=")sh";
// Begins by closing the quote around the command names and stops inside the case statement, where
// BashCompletion puts its branches.
constexpr std::string_view kCompletionCases = R"sh("
  local options values command= i=1

  # bash splits "--name=value" at the "=": the word after it is the option's value.
  if [[ $cur == = ]]; then
    return 0
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=--value-of-${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The command is the first word that is no option; "--help COMMAND" is "help COMMAND".
  while ((i < COMP_CWORD)); do
    case ${COMP_WORDS[i]} in
      -h | --help) command=help && break ;;
      -*) ;;
      *) command=${COMP_WORDS[i]} && break ;;
    esac
    ((i++))
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands help --help --version" -- "$cur")
    return 0
  fi

  case $command in
)sh";
constexpr std::string_view kCompletionEnd = R"sh(    help)
      ((i + 1 == COMP_CWORD)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return 0 ;;
    *) return 0 ;;
  esac

  local ended=
  for ((i++; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && ended=1
  done
  if [[ -z $ended ]]; then
    # The value of an option (a name, a number, a code page) is not a file name.
    [[ $prev == --value-of-* || $values == *" $prev "* ]] && return 0
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      return 0
    fi
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}
complete -F _qalvenor_db qalvenor-db
)sh";

}  // namespace

std::string HelpAsMan(std::string_view help) {
  enum class Block { None, Paragraph, Item };
  std::string out;
  Block block = Block::None;
  bool first = true;
  for (const std::string_view line : Lines(help)) {
    // Only the very first line can be the usage line; 7 is the length of "Usage: ".
    if (first && line.starts_with("Usage: ")) {
      out += ".SS " + Escaped(Trimmed(line.substr(7))) + "\n";
      first = false;
      continue;
    }
    first = false;
    const std::string_view text = Trimmed(line);
    if (text.empty()) {
      block = Block::None;
      continue;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == 2) {
      // "  TERM   DESCRIPTION": the first run of two spaces ends the term.
      const std::string_view item = line.substr(2);
      // In "--code-page CP          the code page" the gap is at 14, so the single space inside
      // the term does not end it. Without a gap the whole line is the term.
      const std::size_t gap = item.find("  ");
      out += ".TP\n" + Term(item.substr(0, gap));
      if (gap != std::string_view::npos) out += EscapedLine(Trimmed(item.substr(gap)));
      block = Block::Item;
    } else if (indent > 2 && block == Block::Item) {
      // A deeper line continues the item only while no empty line has come between; after one it
      // starts a paragraph.
      out += EscapedLine(text);
    } else if (indent == 0 && block == Block::None && IsHeading(text)) {
      out += ".PP\n.B " + Escaped(text) + "\n";
      block = Block::None;
    } else {
      if (block != Block::Paragraph) out += ".PP\n";
      out += EscapedLine(text);
      block = Block::Paragraph;
    }
  }
  return out;
}

std::string ManPageInclude(std::span<const Command* const> commands) {
  std::string out = "[COMMANDS]\n";
  for (const Command* command : commands) out += HelpAsMan(command->help);
  return out;
}

std::string BashCompletion(std::span<const Command* const> commands) {
  std::string names;
  std::string cases;
  for (const Command* command : commands) {
    const std::string name(command->name);
    names += (names.empty() ? "" : " ") + name;
    std::string options;
    std::string values;
    for (const OptionRule& rule : command->options) {
      options += "--" + std::string(rule.name) + " ";
      // Each name has a space before it and the branch adds one at the end, since the script looks
      // for " $prev " with both spaces. Without them the last option would not be found.
      if (rule.takes_value) values += " --" + std::string(rule.name);
    }
    cases += "    " + name + ") options=\"" + options + "--help\" values=\"" + values + " \" ;;\n";
  }
  return std::string(kCompletionStart) + names + std::string(kCompletionCases) + cases +
         std::string(kCompletionEnd);
}

}  // namespace qalvenor::tools
