#include "compression/jpeg.hpp"

namespace compression::jpeg {

Result<std::vector<std::uint8_t>> compress(const image::DecodedImage&, float) {
  return fail("JPEG encoding is not available in this build");
}

}  // namespace compression::jpeg
