#include "compression/avif.hpp"

namespace compression::avif {

Result<image::DecodedImage> decode_avif(std::span<const std::uint8_t>) {
  return fail("Failed to decode AVIF: AVIF decoding is not available in this build");
}

Result<std::vector<std::uint8_t>> compress(const image::DecodedImage&, float) {
  return fail("AVIF encoding is not available in this build");
}

}  // namespace compression::avif
