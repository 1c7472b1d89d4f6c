/*
 * Sorts a command's words in one pass into named options, positional arguments and a help flag.
 * The constructor checks each option against the command's rules as it meets it and throws
 * UsageError at the first breach, so a finished object holds only options the rules name. How many
 * positional arguments there are is left to RequirePositional, which lets a lone "--help" through
 * without them.
 */
#include "tools/arguments.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "tools/errors.h"

namespace qalvenor::tools {
namespace {

const OptionRule* FindOption(std::span<const OptionRule> options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(),
                                  [&](const OptionRule& rule) { return rule.name == name; });
  return found == options.end() ? nullptr : &*found;
}

}  // namespace

Arguments::Arguments(std::span<const std::string> args, std::span<const OptionRule> options) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      help_ = true;
      continue;
    }
    if (!arg.starts_with("--")) throw UsageError(Format(Tr("unknown option '%1'"), {arg}));
    const std::size_t equals = arg.find('=');
    // For "--table=X" the "=" is at 7, so substr(2, 5) gives "table".
    const std::string name = arg.substr(2, equals == std::string::npos ? arg.npos : equals - 2);
    const OptionRule* rule = FindOption(options, name);
    if (rule == nullptr) throw UsageError(Format(Tr("unknown option '--%1'"), {name}));
    if (options_.contains(name) && !rule->repeatable) {
      throw UsageError(Format(Tr("the option '--%1' is given twice"), {name}));
    }
    // This creates the entry, and each branch below adds one value or throws; Value relies on no
    // list being empty.
    auto& values = options_[name];
    if (!rule->takes_value) {
      if (equals != std::string::npos) {
        throw UsageError(Format(Tr("the option '--%1' takes no value"), {name}));
      }
      values.emplace_back(std::nullopt);
    } else if (equals != std::string::npos) {
      values.emplace_back(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like: in "--table --help" the table's value is
      // "--help".
      values.emplace_back(args[++i]);
    } else {
      throw UsageError(Format(Tr("the option '--%1' needs a value"), {name}));
    }
  }
}

bool Arguments::Has(std::string_view option) const {
  return options_.contains(option);
}

std::optional<std::string> Arguments::Value(std::string_view option) const {
  const auto found = options_.find(option);
  if (found == options_.end()) return std::nullopt;
  // A bare option gives nullopt here, just as an absent one does; Has tells them apart.
  return found->second.front();
}

std::vector<std::string> Arguments::Values(std::string_view option) const {
  std::vector<std::string> values;
  const auto found = options_.find(option);
  if (found == options_.end()) return values;
  for (const auto& value : found->second) values.push_back(value.value_or(""));
  return values;
}

void Arguments::RequirePositional(std::span<const std::string_view> names) const {
  if (positional_.size() < names.size()) {
    // With one of two names given, names[1] is the first one missing.
    throw UsageError(Format(Tr("missing %1"), {names[positional_.size()]}));
  }
  if (positional_.size() > names.size()) {
    throw UsageError(Format(Tr("unexpected argument '%1'"), {positional_[names.size()]}));
  }
}

std::uint64_t ParseUnsigned(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars reports an overflow or a leading sign through `error`; for "12x" it succeeds but
  // stops before the end.
  if (text.empty() || error != std::errc() || stop != end) {
    throw UsageError(Format(Tr("the value of '--%1' must be a whole number from 0 to %2, not '%3'"),
                            {option, std::to_string(UINT64_MAX), text}));
  }
  return value;
}

}  // namespace qalvenor::tools
