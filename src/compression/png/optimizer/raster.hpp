#pragma once
// The optimiser's working image: PNG samples as they are stored in the file (rows packed,
// 16-bit big-endian, no filter bytes), with the palette and transparency key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace compression::png::optimizer {

enum class ColorType : std::uint8_t { Gray = 0, Rgb = 2, Indexed = 3, GrayAlpha = 4, Rgba = 6 };

using Rgba8 = std::array<std::uint8_t, 4>;

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color_type = ColorType::Rgba;
  std::uint8_t bit_depth = 8;
  std::vector<std::uint8_t> data;
  std::vector<Rgba8> palette;                       // Indexed only
  std::optional<std::array<std::uint16_t, 3>> key;  // Gray (first value) or Rgb: the transparent colour

  std::size_t channels() const {
    switch (color_type) {
      case ColorType::Gray:
      case ColorType::Indexed: return 1;
      case ColorType::GrayAlpha: return 2;
      case ColorType::Rgb: return 3;
      case ColorType::Rgba: return 4;
    }
    return 4;
  }
  std::size_t bits_per_pixel() const { return channels() * bit_depth; }
  std::size_t row_bytes() const { return (static_cast<std::size_t>(width) * bits_per_pixel() + 7) / 8; }
  // The distance the row filters look back: whole bytes per pixel, at least one.
  std::size_t filter_stride() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * height; }
  bool has_alpha_channel() const { return color_type == ColorType::GrayAlpha || color_type == ColorType::Rgba; }

  // The same description without samples, for a reduction that writes smaller ones: a copy
  // would keep the full-size buffer's capacity after shrinking.
  Raster without_samples() const { return {width, height, color_type, bit_depth, {}, palette, key}; }

  bool operator==(const Raster&) const = default;
};

}  // namespace compression::png::optimizer
