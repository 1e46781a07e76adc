#pragma once
// PNG output: levels 0 to 50 losslessly optimised, 51 to 100 palette-quantised then optimised.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::png {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress_lossless(const image::DecodedImage& img, std::uint8_t level);
[[nodiscard]] Result<std::vector<std::uint8_t>> compress_lossy(const image::DecodedImage& img, std::uint8_t level);

}  // namespace compression::png
