#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qalvenor::tools {

// An option a command takes: "--name VALUE" (or "--name=VALUE") when it takes a value, a bare
// "--name" otherwise. Only a repeatable option may be given more than once.
struct OptionRule {
  std::string_view name;
  bool takes_value;
  bool repeatable = false;
};

// A command's arguments after its name: options by name, the rest positional in order. "--help"
// and "-h" are taken by every command; "--" ends the options, so a path may begin with "-".
class Arguments {
 public:
  // Throws UsageError for an option the command does not take or a value that is missing.
  Arguments(std::span<const std::string> args, std::span<const OptionRule> options);

  bool WantsHelp() const noexcept { return help_; }
  bool Has(std::string_view option) const;
  // The value given (the first, for a repeatable option).
  std::optional<std::string> Value(std::string_view option) const;
  // Every value given, in the order given.
  std::vector<std::string> Values(std::string_view option) const;
  const std::vector<std::string>& Positional() const noexcept { return positional_; }

  // Throws UsageError unless exactly these positional arguments were given.
  void RequirePositional(std::span<const std::string_view> names) const;

 private:
  bool help_ = false;
  std::map<std::string, std::vector<std::optional<std::string>>, std::less<>> options_;
  std::vector<std::string> positional_;
};

// A count or seed given on the command line: decimal digits only, within 64 bits.
std::uint64_t ParseUnsigned(std::string_view option, std::string_view text);

}  // namespace qalvenor::tools
