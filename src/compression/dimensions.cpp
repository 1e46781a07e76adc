/*
 * Tests a size against limits that get tighter, returning at the first one broken, so the order
 * decides which message a caller sees.
 */
#include "compression/dimensions.hpp"

namespace compression {

Status check_dimensions(std::uint32_t width, std::uint32_t height, std::string_view format, MemoryEstimate memory) {
  const std::string dims = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) return fail("Image dimensions cannot be zero");
  if (width > 65'535 || height > 65'535) {
    return fail("Image dimensions exceed " + std::string(format) + " limit (" + dims + "), max is 65535");
  }
  // 70000 x 10 has already been refused above; 60000 x 10 gets as far as this.
  if (width > 50'000 || height > 50'000) {
    return fail("Image dimension too large (" + dims +
                "). Maximum dimension is 50000 pixels. This prevents pathological cases like extremely narrow or wide "
                "images.");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // 25000 x 20000 is exactly at the limit and passes.
  if (pixels > 500'000'000) {
    return fail("Image too large (" + dims + " = " + std::to_string(pixels) +
                " pixels). Maximum is 500000000 pixels. This image would use " + memory(pixels) + " of RAM.");
  }
  return {};
}

}  // namespace compression
