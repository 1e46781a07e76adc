#pragma once
// The bridge's JSON. Requests and small values are read by nlohmann; byte arrays (the bulk
// of every reply and of the drag-out request) have fast paths of our own in both
// directions, measured in bench/bridge_json_bench.cpp against the library's SAX reader.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace commands::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// One top-level member of a request: its key (unescaped) and the raw text of its value.
// An array value that reads as bytes is decoded while the request is scanned.
struct Member {
  std::string key;
  std::string_view raw;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// One parsed request object; the last of duplicate keys wins. Raw texts point into the
// text given to parse_object.
class Object {
 public:
  const Member* find_member(std::string_view key) const;
  std::optional<std::string_view> find(std::string_view key) const;
  std::vector<Member> members;
};

// Parses a whole document that must be a JSON object, nested at most 256 levels below it.
// Errors: "invalid JSON: {the library's description}" or "expected a JSON object".
[[nodiscard]] Result<Object> parse_object(std::string_view text);

// Validates one whole JSON document of any kind, with the same nesting limit.
[[nodiscard]] Status validate(std::string_view text);

Kind kind_of(std::string_view raw);
std::string_view kind_name(Kind k);

// Decoders of raw value slices (the slice must already be valid JSON).
[[nodiscard]] Result<std::string> decode_string(std::string_view raw);
// An integer in [0, max]; fractions, exponents and negatives are errors.
[[nodiscard]] Result<std::uint64_t> decode_unsigned(std::string_view raw, std::uint64_t max);
// An array of integers 0 to 255 straight into bytes. Errors: "expected an array",
// "element {i} is not an integer from 0 to 255", "unterminated array",
// "expected , or ] in array".
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view raw);

// Asks for huge pages behind a large buffer that is about to be written (a no-op below a few
// MB). A photo's JSON is over a hundred MB, and faulting it in 4 KiB at a time costs ten times
// the writing itself.
void prefer_huge_pages(void* data, std::size_t size);

// Writers.
void append_string(std::string& out, std::string_view s);
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string string_value(std::string_view s);

}  // namespace commands::json
