/*
 * Turns a decoded image into a finished PNG in two stages: a plain file is written in memory, then
 * the optimiser reads that file and shrinks it. The lossless path picks colour type and depth from
 * the pixel layout, and the lossy path quantises to a palette first. Both entry points check the
 * level before any pixel work, and the stage functions check dimensions before converting.
 * Failures pass up as error texts, and the first one ends the run.
 */
#include "compression/png/png.hpp"

#include <string>

#include "compression/dimensions.hpp"
#include "compression/png/levels.hpp"
#include "compression/png/optimizer/optimizer.hpp"
#include "compression/png/prepare.hpp"
#include "compression/png/quantizer.hpp"
#include "compression/png/writer.hpp"

namespace compression::png {

namespace {

using Bytes = std::vector<std::uint8_t>;
using image::PixelLayout;

// The level is unsigned, so only the upper bound needs a test.
Status check_level(std::uint8_t level) {
  if (level > 100) return fail("Compression level must be 0-100, got " + std::to_string(level));
  return {};
}

// 16-bit samples in the file's order, most significant byte first.
Bytes big_endian(const std::vector<std::uint16_t>& samples) {
  Bytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Shifting makes the result independent of the machine's byte order: 0x1234 becomes 0x12,
    // 0x34.
    out[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
  }
  return out;
}

// Hands rows to the writer as a view, so the converted buffer must live until this returns; a
// temporary argument does.
Result<Bytes> write(const image::DecodedImage& img, std::uint8_t color_type, std::uint8_t depth, const Bytes& rows) {
  Bytes out;
  if (auto ok = write_plain_png({img.width, img.height, color_type, depth, rows, {}}, out); !ok) return fail(ok.error());
  return out;
}

}  // namespace

Status validate_dimensions(std::uint32_t width, std::uint32_t height) {
  return check_dimensions(width, height, "PNG", [](std::uint64_t pixels) {
    // Four bytes per RGBA8 pixel and eight per RGBA16, in millions of bytes: 10,000,000 pixels
    // give 40 and 80.
    return "~" + std::to_string(pixels / 250'000) + "MB (RGBA8) or ~" + std::to_string(pixels / 125'000) +
           "MB (RGBA16)";
  });
}

Status encode_rgba8(const image::DecodedImage& img, std::vector<std::uint8_t>& out) {
  // The check needs only the dimensions, which conversion keeps, so it runs before the
  // converted copy exists.
  if (auto ok = validate_dimensions(img.width, img.height); !ok) return ok;
  const Bytes rgba = image::to_rgba8(img);
  return write_plain_png({img.width, img.height, 6, 8, rgba, {}}, out);
}

Result<Bytes> write_lossless_png(const image::DecodedImage& img) {
  if (auto ok = validate_dimensions(img.width, img.height); !ok) return fail(ok.error());
  switch (img.layout) {
    case PixelLayout::Gray8: return write(img, 0, 8, image::to_gray8(img));
    case PixelLayout::GrayAlpha8: return write(img, 4, 8, image::to_gray_alpha8(img));
    case PixelLayout::Rgb8: return write(img, 2, 8, image::to_rgb8(img));
    case PixelLayout::Rgb16: return write(img, 2, 16, big_endian(image::to_rgb16(img)));
    case PixelLayout::Rgba16: return write(img, 6, 16, big_endian(image::to_rgba16(img)));
    // Remaining layouts fall through to 8-bit RGBA, where encode_rgba8 repeats the dimension
    // check.
    default: break;
  }
  Bytes out;
  if (auto ok = encode_rgba8(img, out); !ok) return fail(ok.error());
  return out;
}

Result<Bytes> write_palette_png(const image::DecodedImage& img, std::uint8_t level) {
  if (auto ok = validate_dimensions(img.width, img.height); !ok) return fail(ok.error());
  // An 8-bit RGBA raster is quantised where it is.
  const bool in_place = img.layout == PixelLayout::Rgba8;
  // Stays a named local because quantize reads the pixels through a view without copying them.
  const Bytes converted = in_place ? Bytes() : image::to_rgba8(img);
  auto indexed = quantize(in_place ? img.data : converted, img.width, img.height, palette_settings(level));
  if (!indexed) return fail(indexed.error());
  Bytes out;
  // The index and palette views point into the quantiser's result, which outlives this call.
  if (auto ok = write_plain_png({img.width, img.height, 3, 8, indexed->indices, indexed->palette}, out); !ok) {
    return fail(ok.error());
  }
  return out;
}

Result<Bytes> optimize_for_level(const Bytes& png, std::uint8_t level) {
  // The preset comes first, since it fills the whole options object; the two settings below then
  // override it. The level is not checked here but in the callers.
  auto options = optimizer::from_preset(optimizer_preset(level));
  options.strip = optimizer::StripChunks::Safe;
  options.optimize_alpha = true;
  auto out = optimizer::optimize(png, options);
  if (!out) return fail("PNG optimization failed: " + out.error());
  return out;
}

Result<Bytes> compress_lossless(const image::DecodedImage& img, std::uint8_t level) {
  if (auto ok = check_level(level); !ok) return fail(ok.error());
  auto png = write_lossless_png(img);
  // Passes the writer's error on unchanged; the optimiser would have no file to read.
  if (!png) return png;
  return optimize_for_level(*png, level);
}

Result<Bytes> compress_lossy(const image::DecodedImage& img, std::uint8_t level) {
  if (auto ok = check_level(level); !ok) return fail(ok.error());
  // Comes after the range check, so 101 reports the range and 50 reports this limit.
  if (level < 51) return fail("Lossy compression requires level 51 or higher, got " + std::to_string(level));
  auto png = write_palette_png(img, level);
  if (!png) return png;
  return optimize_for_level(*png, level);
}

}  // namespace compression::png
