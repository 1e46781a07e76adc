#pragma once
// AVIF encoder (AV1 still image) and the AVIF source decoder.
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::avif {

// Errors are "Failed to decode AVIF: {error}".
[[nodiscard]] Result<image::DecodedImage> decode_avif(std::span<const std::uint8_t> bytes);

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);

}  // namespace compression::avif
