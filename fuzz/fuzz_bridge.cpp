// The bridge's request bodies: the JSON reader and the argument decoders that the commands
// use, on arbitrary text. Whatever decodes as a string must survive a round trip, and the
// request reader must agree with the library's verdict on the whole text.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/json.hpp"

using namespace commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool valid = json::validate(body).has_value();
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
    if (!back || !std::ranges::equal(*back, *bytes)) std::abort();
  }
  const auto first = body.find_first_not_of(" \t\r\n");
  const bool object_text = first != std::string_view::npos && body[first] == '{';
  auto object = json::parse_object(body);
  if (object.has_value() != (valid && object_text)) std::abort();
  if (object) {
    for (const auto& m : object->members) {
      switch (json::kind_of(m.raw)) {
        case json::Kind::String: (void)json::decode_string(m.raw); break;
        case json::Kind::Number: (void)json::decode_unsigned(m.raw, 255); break;
        case json::Kind::Array: {
          auto decoded = json::decode_byte_array(m.raw);
          if (decoded.has_value() != m.bytes.has_value() || (decoded && *decoded != *m.bytes)) std::abort();
          break;
        }
        default: break;
      }
    }
  }
  return 0;
}
