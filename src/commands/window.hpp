#pragma once
// The colour text of set_window_background_color: leading "#"s removed, then 6 or 8 bytes
// read as channel pairs in base 16.
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace commands {

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Errors are the command's "Invalid color format: ..." texts.
[[nodiscard]] Result<Rgba> parse_color(std::string_view text);

}  // namespace commands
