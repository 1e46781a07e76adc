#pragma once
// Writes a plain PNG with libspng's default filtering and compression; the caller sets
// only the header fields, and on indexed images the palette and transparency table.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace compression::png {

struct PlainPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = 6;  // 0 grey, 2 RGB, 3 indexed, 4 grey+alpha, 6 RGBA
  std::uint8_t bit_depth = 8;   // 8, or 16 with samples most significant byte first
  std::span<const std::uint8_t> rows;  // height rows, no padding, no filter bytes
  std::span<const std::array<std::uint8_t, 4>> palette;  // indexed only: RGBA entries
};

// Errors: "Failed to write PNG header: {error}", "Failed to write PNG data: {error}".
// An indexed image gets a tRNS chunk only when some palette entry is not opaque.
[[nodiscard]] Status write_plain_png(const PlainPng& png, std::vector<std::uint8_t>& out);

}  // namespace compression::png
