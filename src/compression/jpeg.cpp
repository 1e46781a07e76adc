/*
 * Turns a decoded raster into JPEG bytes through the C wrapper around mozjpeg. compress picks a
 * one- or three-component form from the pixel layout and passes it to compress_image_data, which
 * checks size, sample count and quality before the library sees anything. The wrapper hands
 * finished chunks to append_to_vector, which grows a local vector, and its stage code then decides
 * between returning that vector, a failed Result and an exception.
 */
#include "compression/jpeg.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "common/text.hpp"
#include "compression/dimensions.hpp"
#include "compression/jpeg_mozjpeg.h"

namespace compression::jpeg {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Called from C code, which an exception must not cross, so running out of memory becomes 0 and
// the wrapper turns that into a library error.
int append_to_vector(void* context, const unsigned char* bytes, std::size_t size) {
  try {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + size);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

Result<Bytes> compress(const image::DecodedImage& img, float q) {
  // Written so that NaN is refused too.
  if (!(q >= 1.0f && q <= 100.0f)) return fail("Quality must be between 1 and 100, got " + text::shortest(q));
  // 8-bit grey and RGB rasters are read where they are.
  using image::PixelLayout;
  const std::uint32_t w = img.width, h = img.height;
  // JPEG has no alpha: transparent parts are flattened onto white.
  switch (img.layout) {
    case PixelLayout::Gray8: return compress_image_data(img.data, w, h, ColorSpace::Grayscale, 1, q);
    case PixelLayout::Gray16: return compress_image_data(image::to_gray8(img), w, h, ColorSpace::Grayscale, 1, q);
    case PixelLayout::Rgb8: return compress_image_data(img.data, w, h, ColorSpace::Rgb, 3, q);
    default: return compress_image_data(image::over_white_rgb8(img), w, h, ColorSpace::Rgb, 3, q);
  }
}

Result<Bytes> compress_image_data(std::span<const std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                  ColorSpace space, int components, float q) {
  const std::string dims = std::to_string(width) + "x" + std::to_string(height);
  // Counts three bytes per pixel even for grey and rounds down: 24,000,000 pixels give "~72MB".
  const auto rgb_megabytes = [](std::uint64_t pixels) { return "~" + std::to_string(pixels * 3 / 1'000'000) + "MB"; };
  if (auto ok = check_dimensions(width, height, "JPEG", rgb_megabytes); !ok) return fail(ok.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // The library reads whole rows from the buffer: never let it read past the end.
  if (components < 1 || components > 4 ||
      samples.size() < pixels * static_cast<std::uint64_t>(components)) {
    // A 10x10 RGB image needs 300 bytes, so 299 are refused, while a longer buffer passes and its
    // tail is ignored.
    return fail("Failed to start JPEG compression: " + std::to_string(samples.size()) + " sample bytes for " + dims +
                " with " + std::to_string(components) + " components");
  }
  // Checked again because this function can be called directly, and converting NaN to int below
  // would be undefined.
  if (!(q >= 1.0f && q <= 100.0f)) return fail("Quality must be between 1 and 100, got " + text::shortest(q));
  const int quality = static_cast<int>(q);  // truncation toward zero: 59.4 -> 59, 38.999996 -> 38

  Bytes out;
  pixmint_mozjpeg_error err{};
  const int stage = pixmint_mozjpeg_compress(samples.data(), width, height,
                                             space == ColorSpace::Grayscale ? PIXMINT_MOZJPEG_GRAY : PIXMINT_MOZJPEG_RGB,
                                             components, quality, append_to_vector, &out, &err);
  switch (stage) {
    case PIXMINT_MOZJPEG_OK: return out;
    case PIXMINT_MOZJPEG_START: return fail(std::string("Failed to start JPEG compression: ") + err.message);
    case PIXMINT_MOZJPEG_SCANLINE:
      return fail("Failed to write scanline " + std::to_string(err.row) + ": " + err.message);
    // Setup and finish failures end here. Bytes already appended to out are dropped with it.
    default: throw std::runtime_error(std::string("JPEG compression failed: ") + err.message);
  }
}

}  // namespace compression::jpeg
