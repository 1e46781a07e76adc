// ICC profile parsing and conversion: whatever the bytes, a profile either converts a small
// image of every layout or comes back with a diagnostic, and CMYK profiles run a few pixels.
#include <cstdlib>
#include <cstring>

#include "image/colour.hpp"

namespace colour = image::colour;
using image::PixelLayout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  colour::SourceColour source;
  if (size == 4) {
    // Four bytes are CICP code points instead.
    source.nclx = colour::Nclx{static_cast<std::uint16_t>(data[0] | data[1] << 8),
                               static_cast<std::uint16_t>(data[2] | data[3] << 8)};
  } else {
    source.icc.assign(data, data + size);
  }
  for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba16, PixelLayout::GrayAlpha8, PixelLayout::RgbF32}) {
    image::DecodedImage img;
    img.width = 7;
    img.height = 3;
    img.layout = layout;
    img.data.resize(img.pixel_count() * image::bytes_per_pixel(layout));
    for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>(i * 37);
    if (image::bytes_per_sample(layout) == 4) {
      for (std::size_t i = 0; i < img.data.size() / 4; ++i) {
        const float v = static_cast<float>(i % 11) / 10.0f;
        std::memcpy(img.data.data() + i * 4, &v, 4);
      }
    }
    const auto before = img.data;
    auto note = colour::to_srgb(img, source);
    if (note && (note->empty() || img.data != before)) std::abort();
    if (img.data.size() != before.size()) std::abort();
  }
  if (!source.icc.empty()) {
    for (bool inverted : {false, true}) {
      auto t = colour::CmykToSrgb::make(source.icc, inverted);
      if (!t) {
        if (t.error().empty()) std::abort();
        continue;
      }
      std::uint8_t cmyk[4 * 16], rgb[3 * 16];
      for (std::size_t i = 0; i < sizeof cmyk; ++i) cmyk[i] = static_cast<std::uint8_t>(i * 17);
      t->run(cmyk, rgb, 16);
    }
  }
  return 0;
}
