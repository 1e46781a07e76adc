#include "compression/webp.hpp"

namespace compression::webp {

Result<std::vector<std::uint8_t>> compress(const image::DecodedImage&, float) {
  return fail("WebP encoding is not available in this build");
}

}  // namespace compression::webp
