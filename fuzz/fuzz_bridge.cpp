// The bridge's request bodies: the JSON reader and the argument decoders that the commands
// use, on arbitrary text. Whatever decodes as a string must survive a round trip.
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/json.hpp"

using namespace commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)json::validate(body);
  const Args args("compress_image", body);
  for (std::string_view key : {"path", "format", "filename"}) {
    auto s = args.required_string(key);
    if (s) {
      std::string again;
      json::append_string(again, *s);
      auto back = json::decode_string(again);
      if (!back || *back != *s) std::abort();
    } else if (s.error().empty()) {
      std::abort();
    }
    (void)args.optional_string(key);
  }
  (void)args.optional_u8("level");
  auto bytes = args.required_bytes("data");
  if (bytes) {
    std::string again;
    json::append_byte_array(again, *bytes);
    auto back = json::decode_byte_array(again);
    if (!back || *back != *bytes) std::abort();
  }
  if (auto object = json::parse_object(body)) {
    for (const auto& [key, raw] : object->members) {
      switch (json::kind_of(raw)) {
        case json::Kind::String: (void)json::decode_string(raw); break;
        case json::Kind::Number: (void)json::decode_unsigned(raw, 255); break;
        case json::Kind::Array: (void)json::decode_byte_array(raw); break;
        default: break;
      }
    }
  }
  return 0;
}
