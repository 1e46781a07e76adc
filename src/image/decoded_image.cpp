/*
 * Works out how many bytes a raster needs, refuses sizes above the limit before memory is taken,
 * and turns a stored raster into the sample type and channel count an output wants. The
 * conversions run through one template, which reads samples through Reader and returns a new
 * vector, leaving the source as it was. Flattening over white is built on top of them: it converts
 * to 8-bit RGBA first and then blends. The layout helpers are the base for all of this, since
 * buffer sizes and sample offsets are computed from their answers.
 */
#include "image/decoded_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/huge_pages.hpp"

namespace image {

std::size_t channels(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16: return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32: return 4;
  }
  return 4;
}

std::size_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return 2;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return 4;
  }
  return 1;
}

// Must agree with Reader::alpha, which takes the same fact from the channel count: layouts with
// alpha have two or four channels, with alpha as the last one.
bool has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GrayAlpha8 || layout == PixelLayout::Rgba8 ||
         layout == PixelLayout::GrayAlpha16 || layout == PixelLayout::Rgba16 ||
         layout == PixelLayout::RgbaF32;
}

Status check_allocation_bytes(std::uint64_t bytes) {
  if (bytes > kAllocationLimit) {
    return fail("image needs " + std::to_string(bytes) + " bytes, more than the limit of " +
                std::to_string(kAllocationLimit) + " bytes");
  }
  return {};
}

Status check_allocation(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                        std::uint64_t extra_bytes) {
  if (width == 0 || height == 0) return fail("image has zero width or height");
  // Cannot overflow: 2^32 * 2^32 * 16 would, so divide first.
  const std::uint64_t bpp = bytes_per_pixel(layout);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // Comparing against the limit divided by the pixel size keeps the later multiplication in range.
  // For Rgba8 the bound is 536870912 / 4 = 134217728 pixels, so 16384x8192 just passes and one
  // more row is refused.
  if (pixels > kAllocationLimit / bpp) {
    return fail("image of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels exceeds the memory limit of " + std::to_string(kAllocationLimit) + " bytes");
  }
  return check_allocation_bytes(pixels * bpp + extra_bytes);
}

Result<DecodedImage> DecodedImage::allocate(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  if (auto ok = check_allocation(width, height, layout); !ok) return fail(ok.error());
  DecodedImage img;
  img.width = width;
  img.height = height;
  img.layout = layout;
  // The check above has already bounded this product to kAllocationLimit, so it cannot wrap.
  memory::resize_advised(img.data, static_cast<std::size_t>(width) * height * bytes_per_pixel(layout));
  return img;
}

namespace {

// Reads channel c of pixel i as a normalised value source in one of three sample types.
struct Reader {
  // Held by reference, so the image must outlive the reader and keep its layout while the reader
  // is in use.
  const DecodedImage& img;
  std::size_t ch;
  std::size_t bps;

  explicit Reader(const DecodedImage& i) : img(i), ch(channels(i.layout)), bps(bytes_per_sample(i.layout)) {}

  std::uint16_t u16(std::size_t pixel, std::size_t c) const {
    const std::uint8_t* p = img.data.data() + (pixel * ch + c) * bps;
    // Multiplying by 257 repeats the byte in both halves, so the ends map exactly: 0 stays 0, 128
    // becomes 32896 and 255 becomes 65535.
    if (bps == 1) return static_cast<std::uint16_t>(p[0] * 257);
    if (bps == 2) {
      std::uint16_t v;
      // Samples live in a byte vector, so they are copied out rather than read through a cast
      // pointer, which would break the aliasing rules.
      std::memcpy(&v, p, 2);
      return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    // Written as a negated comparison because a comparison with NaN is false; NaN therefore ends
    // up as 0 and never reaches lround.
    if (!(f > 0.0f)) return 0;  // also NaN
    if (f >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::lround(f * 65535.0f));
  }

  std::uint8_t u8(std::size_t pixel, std::size_t c) const {
    const std::uint8_t* p = img.data.data() + (pixel * ch + c) * bps;
    if (bps == 1) return p[0];
    if (bps == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // Rounds to nearest: 128 gives 65407 / 65535 = 0, while 129 gives 65662 / 65535 = 1. The
      // largest numerator, 16744192, fits in 32 bits.
      return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255 + 32767) / 65535);
    }
    float f;
    std::memcpy(&f, p, 4);
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(f * 255.0f));
  }

  bool gray() const { return ch <= 2; }
  bool alpha() const { return ch == 2 || ch == 4; }
};

// Luma with BT.601 weights for colour to grey.
template <typename T, typename Get>
T luma(const Get& get, std::size_t pixel) {
  const double r = get(pixel, 0), g = get(pixel, 1), b = get(pixel, 2);
  // The weights add up to 1, so equal channels keep their value and white stays at the maximum.
  // Pure 8-bit red gives 76.245, stored as 76. The inputs have already been brought to the output
  // depth by get.
  return static_cast<T>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

// T sets the output depth, OutCh the channel count and Gray whether the colour part is one grey
// sample or three. The callers pair Gray with one or two channels and colour with three or four.
// Cheaper paths are tried first, and the general loop takes what is left.
template <typename T, std::size_t OutCh, bool Gray>
std::vector<T> convert(const DecodedImage& img) {
  const Reader rd(img);
  const std::size_t n = img.pixel_count();
  std::vector<T> out(n * OutCh);
  constexpr bool wide = sizeof(T) == 2;
  constexpr T opaque = wide ? 65535 : 255;
  auto get = [&](std::size_t px, std::size_t c) -> T {
    if constexpr (wide) return rd.u16(px, c);
    else return rd.u8(px, c);
  };
  // Fast path: same layout, just copy.
  if (rd.bps == sizeof(T) && rd.ch == OutCh && (Gray == rd.gray())) {
    std::memcpy(out.data(), img.data.data(), out.size() * sizeof(T));
    return out;
  }
  // 8-bit to 8-bit colour (RGB to RGBA, grey to RGB or RGBA): the same values as below, without
  // the per-sample type dispatch.
  if constexpr (!wide && !Gray) {
    if (rd.bps == 1) {
      const std::uint8_t* in = img.data.data();
      const std::size_t ch = rd.ch;
      const bool gray = rd.gray(), alpha = rd.alpha();
      T* o = out.data();
      for (std::size_t i = 0; i < n; ++i, in += ch, o += OutCh) {
        if (gray) {
          o[0] = o[1] = o[2] = in[0];
        } else {
          o[0] = in[0];
          o[1] = in[1];
          o[2] = in[2];
        }
        // Alpha is the last channel of the source pixel, at index 1 for grey and 3 for colour.
        if constexpr (OutCh == 4) o[3] = alpha ? in[ch - 1] : opaque;
      }
      return out;
    }
  }
  // Reached by 16-bit and float sources that need a change, by 8-bit sources going to 16 bits, and
  // by conversions to grey.
  for (std::size_t i = 0; i < n; ++i) {
    T* o = &out[i * OutCh];
    if constexpr (Gray) {
      o[0] = rd.gray() ? get(i, 0) : luma<T>(get, i);
      if constexpr (OutCh == 2) o[1] = rd.alpha() ? get(i, rd.ch - 1) : opaque;
    } else {
      if (rd.gray()) {
        o[0] = o[1] = o[2] = get(i, 0);
      } else {
        o[0] = get(i, 0);
        o[1] = get(i, 1);
        o[2] = get(i, 2);
      }
      if constexpr (OutCh == 4) o[3] = rd.alpha() ? get(i, rd.ch - 1) : opaque;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> to_gray8(const DecodedImage& img) { return convert<std::uint8_t, 1, true>(img); }
std::vector<std::uint8_t> to_gray_alpha8(const DecodedImage& img) { return convert<std::uint8_t, 2, true>(img); }
std::vector<std::uint8_t> to_rgb8(const DecodedImage& img) { return convert<std::uint8_t, 3, false>(img); }
std::vector<std::uint8_t> to_rgba8(const DecodedImage& img) { return convert<std::uint8_t, 4, false>(img); }
std::vector<std::uint16_t> to_rgb16(const DecodedImage& img) { return convert<std::uint16_t, 3, false>(img); }
std::vector<std::uint16_t> to_rgba16(const DecodedImage& img) { return convert<std::uint16_t, 4, false>(img); }

namespace {

// c over white with coverage a, all 8-bit: c * a / 255 + 255 - a, rounded.
inline std::uint8_t over_white(unsigned c, unsigned a) {
  // Adding 127 before the division rounds to nearest. Black at alpha 128 gives (0 + 32385 + 127) /
  // 255 = 127; alpha 0 gives 255 whatever the colour, and alpha 255 returns c unchanged.
  return static_cast<std::uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}

}  // namespace

std::vector<std::uint8_t> over_white_rgb8(const DecodedImage& img) {
  if (!has_alpha(img.layout)) return to_rgb8(img);
  // Grey is spread to three channels and deeper samples are reduced to 8 bits before blending, so
  // the loop below handles a single layout.
  const std::vector<std::uint8_t> rgba = to_rgba8(img);
  std::vector<std::uint8_t> out(img.pixel_count() * 3);
  for (std::size_t i = 0, n = img.pixel_count(); i < n; ++i) {
    const unsigned a = rgba[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) out[i * 3 + c] = over_white(rgba[i * 4 + c], a);
  }
  return out;
}

}  // namespace image
