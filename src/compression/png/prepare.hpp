#pragma once
// The plain PNGs each path writes before optimisation.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::png {

// Lossless path: the layout decides colour type and depth (16-bit RGB/RGBA kept).
[[nodiscard]] Result<std::vector<std::uint8_t>> write_lossless_png(const image::DecodedImage& img);

// Palette path: quantised with the level's settings and written as colour type 3, depth 8.
[[nodiscard]] Result<std::vector<std::uint8_t>> write_palette_png(const image::DecodedImage& img, std::uint8_t level);

// The optimiser with the level's preset, safe chunk stripping and alpha optimisation.
// Error: "PNG optimization failed: {error}".
[[nodiscard]] Result<std::vector<std::uint8_t>> optimize_for_level(const std::vector<std::uint8_t>& png,
                                                                   std::uint8_t level);

}  // namespace compression::png
