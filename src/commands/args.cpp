/*
 * Turns the JSON body of a command into typed values, one key at a time. The constructor parses
 * the body once, and each getter goes through lookup(), which yields an error, nothing, or the
 * value's raw JSON text. The getter then checks the kind of that text before decoding it, so that
 * a wrong kind and a bad value get different messages where that helps. Optional getters pass on
 * "nothing", while required ones make it an error.
 */
#include "commands/args.hpp"

#include <nlohmann/json.hpp>

namespace commands {

// A body that does not parse is not reported here: the error stays in object_ until the first
// lookup() returns it.
Args::Args(std::string_view command, std::string_view body) : command_(command), object_(json::parse_object(body)) {}

std::string Args::error(std::string_view key, std::string_view what) const {
  return "invalid argument `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(what);
}

Result<std::optional<std::string_view>> Args::lookup(std::string_view key) const {
  if (!object_) {
    return fail("invalid arguments for command `" + command_ + "`: the request body must be a JSON object (" +
                object_.error() + ")");
  }
  auto raw = object_->find(key);
  // An explicit null counts as absent, so a required key set to null is reported as missing.
  if (!raw || json::kind_of(*raw) == json::Kind::Null) return std::optional<std::string_view>{};
  return raw;
}

Result<std::string> Args::required_string(std::string_view key) const {
  auto v = optional_string(key);
  if (!v) return fail(v.error());
  if (!*v) return fail(error(key, "missing required key"));
  return std::move(**v);
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<std::string>{};
  const auto k = json::kind_of(**raw);
  if (k != json::Kind::String) return fail(error(key, "expected a string, got " + std::string(json::kind_name(k))));
  auto s = json::decode_string(**raw);
  if (!s) return fail(error(key, s.error()));
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<std::uint8_t>> Args::optional_u8(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<std::uint8_t>{};
  const auto k = json::kind_of(**raw);
  if (k != json::Kind::Number) {
    return fail(error(key, "expected an integer from 0 to 255, got " + std::string(json::kind_name(k))));
  }
  // The limit of 255 is what the narrowing cast below relies on. A refused number is quoted as it
  // was written, so 300 ends the message with "got 300".
  auto v = json::decode_unsigned(**raw, 255);
  if (!v) return fail(error(key, "expected an integer from 0 to 255, got " + std::string(**raw)));
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v));
}

Result<std::optional<std::uint32_t>> Args::optional_uint(std::string_view key, std::uint32_t min,
                                                         std::uint32_t max) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<std::uint32_t>{};
  const std::string expected = "expected an integer from " + std::to_string(min) + " to " + std::to_string(max) + ", got ";
  const auto k = json::kind_of(**raw);
  if (k != json::Kind::Number) return fail(error(key, expected + std::string(json::kind_name(k))));
  auto v = json::decode_unsigned(**raw, max);
  // decode_unsigned is given only the upper limit, so min is checked here. With a range of 1 to
  // 100, a 0 gives "expected an integer from 1 to 100, got 0".
  if (!v || *v < min) return fail(error(key, expected + std::string(**raw)));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

Result<bool> Args::optional_bool(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return false;
  const auto k = json::kind_of(**raw);
  if (k != json::Kind::Bool) return fail(error(key, "expected true or false, got " + std::string(json::kind_name(k))));
  // The kind is known to be Bool here, so comparing the raw text is enough.
  return **raw == "true";
}

Result<std::vector<std::string>> Args::required_strings(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return fail(error(key, "missing required key"));
  const auto k = json::kind_of(**raw);
  const std::string expected = "expected an array of strings";
  if (k != json::Kind::Array) return fail(error(key, expected + ", got " + std::string(json::kind_name(k))));
  std::vector<std::string> out;
  // nlohmann throws on text it cannot parse, and the catch turns that into the same error as an
  // item of the wrong type. One bad item fails the whole list, while an empty array gives an empty
  // list.
  try {
    for (const auto& item : nlohmann::json::parse(**raw)) {
      if (!item.is_string()) return fail(error(key, expected));
      out.push_back(item.get<std::string>());
    }
  } catch (const std::exception&) {
    return fail(error(key, expected));
  }
  return out;
}

Result<std::span<const std::uint8_t>> Args::required_bytes(std::string_view key) const {
  auto raw = lookup(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return fail(error(key, "missing required key"));
  const auto k = json::kind_of(**raw);
  if (k != json::Kind::Array) {
    return fail(error(key, "expected an array of integers from 0 to 255, got " + std::string(json::kind_name(k))));
  }
  // Byte arrays were decoded while the request was read; any other array gets its fault here.
  if (const json::Member* m = object_->find_member(key); m && m->bytes) return std::span<const std::uint8_t>(*m->bytes);
  // Decoded only to learn the precise error. The span returned must point at bytes this object
  // owns, and these are local, so they are not handed out even when decoding works.
  auto bytes = json::decode_byte_array(**raw);
  if (!bytes) return fail(error(key, bytes.error()));
  return fail(error(key, "expected an array of integers from 0 to 255"));
}

}  // namespace commands
