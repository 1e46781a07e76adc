#include "compression/png/png.hpp"

namespace compression::png {

Result<std::vector<std::uint8_t>> compress_lossless(const image::DecodedImage&, std::uint8_t) {
  return fail("PNG encoding is not available in this build");
}

Result<std::vector<std::uint8_t>> compress_lossy(const image::DecodedImage&, std::uint8_t level) {
  if (level > 100) return fail("Compression level must be 0-100, got " + std::to_string(level));
  return fail("PNG encoding is not available in this build");
}

}  // namespace compression::png
