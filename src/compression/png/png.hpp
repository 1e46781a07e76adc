#pragma once
// PNG output. Levels 0 to 50 take the lossless path, 51 to 100 the palette path; both
// write a plain PNG first and then shrink it with our lossless optimiser, whose effort
// follows the level (presets 0, 1, 2 at levels below 34, 34 to 66, 67 and above).
//
// Limits (checked before any encoding work): width and height 1 to 50,000 (PNG's own
// 65,535 reported first), at most 500,000,000 pixels.
// Error texts:
//   "Compression level must be 0-100, got {level}"
//   "Lossy compression requires level 51 or higher, got {level}"
//   the four texts of validate_dimensions
//   "Failed to write PNG header: {error}", "Failed to write PNG data: {error}"
//   "Failed to set quality: {name}", "Failed to create image: {name}", "Failed to quantize: {name}",
//   "Failed to set dithering: {name}", "Failed to remap: {name}" (quantiser error names)
//   "PNG optimization failed: {error}"
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::png {

// Lossless: grey, grey+alpha and 8-bit RGB keep their form, 16-bit RGB and RGBA stay
// 16-bit; every other layout is written as 8-bit RGBA. Level 0 to 100.
[[nodiscard]] Result<std::vector<std::uint8_t>> compress_lossless(const image::DecodedImage& img, std::uint8_t level);

// Palette of at most 256 RGBA colours with the level's quality target and dithering,
// then optimised. Level 51 to 100.
[[nodiscard]] Result<std::vector<std::uint8_t>> compress_lossy(const image::DecodedImage& img, std::uint8_t level);

// Converts to 8-bit RGBA, checks the dimensions and writes a colour type 6, depth 8 PNG into out.
[[nodiscard]] Status encode_rgba8(const image::DecodedImage& img, std::vector<std::uint8_t>& out);

// The shared checks of compression/dimensions.hpp with the format "PNG" and the memory
// "~{P/250000}MB (RGBA8) or ~{P/125000}MB (RGBA16)".
[[nodiscard]] Status validate_dimensions(std::uint32_t width, std::uint32_t height);

}  // namespace compression::png
