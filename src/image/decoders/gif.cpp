// GIF sources for conversion: the first frame only, placed on the logical screen. Screen
// pixels outside the frame's rectangle are transparent; frame pixels outside the screen
// are cut off.
#include <algorithm>
#include <cstring>
#include <string>

#include "image/decoders/decoders.hpp"
#include "image/decoders/gif_reader.hpp"

namespace image::decoders {

Result<DecodedImage> decode_gif_first_frame(Bytes bytes) {
  auto reader = gif::Reader::open(bytes);
  if (!reader) return fail(reader.error());
  const std::uint32_t sw = reader->screen_width();
  const std::uint32_t sh = reader->screen_height();
  if (sw == 0 || sh == 0) {
    return fail("logical screen has zero size (" + std::to_string(sw) + "x" + std::to_string(sh) + ")");
  }
  // The screen and the frame's own rectangle exist at once.
  if (auto ok = check_allocation(sw, sh, PixelLayout::Rgba8); !ok) return fail(ok.error());
  const std::uint64_t screen_bytes = std::uint64_t{sw} * sh * 4;
  auto frame = reader->next_frame(kAllocationLimit - screen_bytes);
  if (!frame) return fail(frame.error());
  if (!*frame) return fail("the file contains no frames");
  gif::Frame& f = **frame;

  if (f.left == 0 && f.top == 0 && f.width == sw && f.height == sh) {
    DecodedImage img;
    img.width = sw;
    img.height = sh;
    img.layout = PixelLayout::Rgba8;
    img.data = std::move(f.samples);
    return img;
  }
  auto img = DecodedImage::allocate(sw, sh, PixelLayout::Rgba8);
  if (!img) return fail(img.error());
  if (f.left < sw && f.top < sh && f.width > 0 && f.height > 0) {  // an empty frame has no samples
    const std::uint32_t cols = std::min(f.width, sw - f.left);
    const std::uint32_t rows = std::min(f.height, sh - f.top);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::memcpy(img->data.data() + (std::size_t{f.top + y} * sw + f.left) * 4,
                  f.samples.data() + std::size_t{y} * f.width * 4, std::size_t{cols} * 4);
    }
  }
  return img;
}

}  // namespace image::decoders
