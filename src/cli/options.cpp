/*
 * Sorts words into options and operands in one pass from left to right, driven by the caller's
 * table of specs. Values are copied unchecked; callers test them, whole numbers with
 * parse_whole_number. The option names in the result are views taken from the table, so the text
 * behind them must outlive the result.
 */
#include "cli/options.hpp"

#include <charconv>

namespace cli {

Result<ParsedArgs> parse_options(std::span<const std::string> args, std::span<const OptionSpec> specs) {
  ParsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.operands.insert(out.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      // For --level=50 the sign is at index 7, so the name is the 5 characters from index 2 and
      // the value is 50.
      const std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* def = nullptr;
      for (const OptionSpec& s : specs) {
        if (s.long_name == name) def = &s;
      }
      if (!def) return fail("unrecognized option '--" + std::string(name) + "'");
      if (!def->takes_value) {
        if (eq != std::string::npos) return fail("option '--" + std::string(name) + "' doesn't allow an argument");
        out.options.push_back({def->long_name, {}});
      } else if (eq != std::string::npos) {
        out.options.push_back({def->long_name, a.substr(eq + 1)});
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like: --out --json makes --json the folder.
        out.options.push_back({def->long_name, args[++i]});
      } else {
        return fail("option '--" + std::string(name) + "' requires an argument");
      }
      continue;
    }
    // One or more short options; one that takes a value takes the rest of the word or the next.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const OptionSpec* def = nullptr;
      for (const OptionSpec& s : specs) {
        if (s.short_name != '\0' && s.short_name == a[k]) def = &s;
      }
      if (!def) return fail(std::string("invalid option -- '") + a[k] + "'");
      if (!def->takes_value) {
        out.options.push_back({def->long_name, {}});
        continue;
      }
      // In -rj4 the flag r is passed first, then j takes the 4. An equals sign is not special
      // here, so -l=50 gives the value =50.
      if (k + 1 < a.size()) {
        out.options.push_back({def->long_name, a.substr(k + 1)});
      } else if (i + 1 < args.size()) {
        out.options.push_back({def->long_name, args[++i]});
      } else {
        return fail(std::string("option requires an argument -- '") + a[k] + "'");
      }
      break;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_whole_number(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Text such as 12x stops before the end, and a number too large for 64 bits sets the error.
  if (text.empty() || error != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

}  // namespace cli
