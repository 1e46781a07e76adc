#pragma once
// The size limits the JPEG, PNG and AVIF encoders share, checked before any buffer for the
// image exists. In order:
//   "Image dimensions cannot be zero"
//   "Image dimensions exceed {format} limit ({w}x{h}), max is 65535"
//   "Image dimension too large ({w}x{h}). Maximum dimension is 50000 pixels. This prevents
//    pathological cases like extremely narrow or wide images."
//   "Image too large ({w}x{h} = {P} pixels). Maximum is 500000000 pixels. This image would
//    use {memory} of RAM."
// where {memory} is the encoder's own estimate for P pixels (such as "~2400MB").
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace compression {

using MemoryEstimate = std::string (*)(std::uint64_t pixels);

[[nodiscard]] Status check_dimensions(std::uint32_t width, std::uint32_t height, std::string_view format,
                                      MemoryEstimate memory);

}  // namespace compression
