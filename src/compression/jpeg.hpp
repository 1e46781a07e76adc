#pragma once
// JPEG encoder. Takes a DecodedImage and the lossy quality q (1 to 100, truncated to an
// integer quality); returns the JPEG bytes or an error text.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::jpeg {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);

}  // namespace compression::jpeg
