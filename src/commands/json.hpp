#pragma once
// The bridge's JSON: a small validating reader that keeps values as raw slices until a
// command asks for them, and writers. Byte arrays (the bulk of every reply and of the
// drag-out request) have their own fast paths in both directions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace commands::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// One parsed top-level object: keys (unescaped) and raw value texts; the last of
// duplicate keys wins.
class Object {
 public:
  std::optional<std::string_view> find(std::string_view key) const;
  std::vector<std::pair<std::string, std::string_view>> members;
};

// Parses a whole document that must be a JSON object.
[[nodiscard]] Result<Object> parse_object(std::string_view text);

// Validates one whole JSON document of any kind.
[[nodiscard]] Status validate(std::string_view text);

Kind kind_of(std::string_view raw);
std::string_view kind_name(Kind k);

// Decoders of raw value slices (the slice must already be valid JSON).
[[nodiscard]] Result<std::string> decode_string(std::string_view raw);
// An integer in [0, max]; fractions, exponents and negatives are errors.
[[nodiscard]] Result<std::uint64_t> decode_unsigned(std::string_view raw, std::uint64_t max);
// An array of integers 0 to 255 straight into bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view raw);

// Writers.
void append_string(std::string& out, std::string_view s);
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string string_value(std::string_view s);

}  // namespace commands::json
