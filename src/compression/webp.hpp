#pragma once
// WebP encoder (lossy, alpha kept). q is 1 to 100; width and height below 16384.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::webp {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);

}  // namespace compression::webp
