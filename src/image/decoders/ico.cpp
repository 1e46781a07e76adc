// ICO sources: the first image of the directory, either a PNG or a BMP with an AND mask
// (Rgba8).
#include <algorithm>
#include <cstring>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"
#include "image/decoders/dib.hpp"

namespace image::decoders {

Result<DecodedImage> decode_ico(Bytes in) {
  constexpr std::size_t kDirectory = 6, kEntry = 16;
  if (in.size() < kDirectory + kEntry) return fail("truncated ICO header");
  if (bytes::le16(in.data()) != 0 || bytes::le16(in.data() + 2) != 1) return fail("not an ICO file");
  if (bytes::le16(in.data() + 4) == 0) return fail("ICO file has no images");
  const std::uint8_t* e = in.data() + kDirectory;
  const std::uint32_t length = bytes::le32(e + 8);
  const std::uint32_t offset = bytes::le32(e + 12);
  if (offset >= in.size()) return fail("truncated ICO image data");
  // A length running past the end is cut to what is there; the image decoder then finds
  // whether anything it needs is missing.
  const Bytes image = in.subspan(offset, std::min<std::uint64_t>(length, in.size() - offset));
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (image.size() >= 8 && std::memcmp(image.data(), kPng, 8) == 0) return decode_png(image);
  return dib::decode(image, std::nullopt, true);
}

}  // namespace image::decoders
