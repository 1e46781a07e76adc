#pragma once
// WebP encoder: lossy, transparency kept, libwebp's defaults otherwise. The image is
// always converted to 8-bit RGBA. q is handed to libwebp unchanged (59.4 stays 59.4).
// Checks, in order:
//   "Quality must be between 1 and 100, got {q}"
//   "Image dimensions cannot be zero"
//   "Image dimensions exceed WebP limit ({w}x{h}), max is 16383"
// A failure inside libwebp gives "Failed to encode WebP: {error}" and never a partial file.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::webp {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);

}  // namespace compression::webp
