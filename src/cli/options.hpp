#pragma once
// GNU-style option parsing for the command-line words: "--name=value", "--name value",
// "-x value", "-xvalue", bundled flags ("-rq"), options anywhere among the operands, "--"
// ends the options and a lone "-" is an operand. Error texts follow getopt's wording.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cli {

struct OptionSpec {
  char short_name;             // '\0': long form only
  std::string_view long_name;  // without the dashes
  bool takes_value;
};

struct ParsedOption {
  std::string_view name;  // the option's long name
  std::string value;      // empty for flags
};

struct ParsedArgs {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> operands;
};

// Fails with "unrecognized option '--x'", "invalid option -- 'x'", "option '--x' requires
// an argument", "option requires an argument -- 'x'" or "option '--x' doesn't allow an argument".
[[nodiscard]] Result<ParsedArgs> parse_options(std::span<const std::string> args, std::span<const OptionSpec> specs);

// An option's value as a whole number from 0 to max: decimal digits only (no sign, no
// spaces, no fraction); nothing otherwise.
std::optional<std::uint64_t> parse_whole_number(std::string_view text, std::uint64_t max);

}  // namespace cli
