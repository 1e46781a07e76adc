// farbfeld sources: "farbfeld", width and height as 32-bit big-endian, then 16-bit
// big-endian RGBA samples. Always Rgba16.
#include <cstring>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_farbfeld(Bytes in) {
  constexpr std::size_t kHeader = 16;
  if (in.size() < kHeader || std::memcmp(in.data(), "farbfeld", 8) != 0) return fail("truncated farbfeld header");
  const std::uint32_t width = bytes::be32(in.data() + 8);
  const std::uint32_t height = bytes::be32(in.data() + 12);
  if (auto ok = check_allocation(width, height, PixelLayout::Rgba16); !ok) return fail(ok.error());
  // Below the cap, so the product cannot overflow.
  const std::uint64_t samples = static_cast<std::uint64_t>(width) * height * 4;
  if (in.size() - kHeader < samples * 2) return fail("truncated farbfeld pixel data");

  auto img = DecodedImage::allocate(width, height, PixelLayout::Rgba16);
  if (!img) return fail(img.error());
  const std::uint8_t* src = in.data() + kHeader;
  std::uint8_t* dst = img->data.data();
  for (std::uint64_t i = 0; i < samples; ++i) {
    const std::uint16_t v = bytes::be16(src + i * 2);
    std::memcpy(dst + i * 2, &v, 2);
  }
  return img;
}

}  // namespace image::decoders
