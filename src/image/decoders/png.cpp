// PNG sources through libspng: every colour type and depth, palette with tRNS,
// 16-bit kept as 16-bit, first image only. SPNG_FMT_PNG gives the file's own layout
// with 16-bit samples in host byte order. Converted to sRGB through the iCCP profile (an sRGB
// chunk means sRGB; cHRM and gAMA alone are ignored). Turned upright by the eXIf chunk's orientation.
#include <spng.h>

#include <memory>
#include <string>

#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"

namespace image::decoders {

namespace {

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

constexpr std::size_t kChunkLimit = 64u << 20;  // one ancillary chunk, and all cached ones
constexpr std::uint32_t kPngMaxDimension = 0x7fffffff;  // the format's own limit

std::string spng_text(int err) { return spng_strerror(err); }

}  // namespace

Result<DecodedImage> decode_png(Bytes bytes) {
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return fail("out of memory");
  spng_set_image_limits(ctx.get(), kPngMaxDimension, kPngMaxDimension);
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(spng_text(e));

  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return fail(spng_text(e));
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;

  int fmt = SPNG_FMT_RGBA8;
  int flags = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  const bool deep = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) {
        fmt = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        layout = deep ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
        flags = SPNG_DECODE_TRNS;
      } else {
        fmt = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
        layout = deep ? PixelLayout::Gray16 : PixelLayout::Gray8;
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      fmt = SPNG_FMT_PNG;
      layout = deep ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) {
        fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        layout = deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
        flags = SPNG_DECODE_TRNS;
      } else {
        fmt = SPNG_FMT_PNG;
        layout = deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
      layout = has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
      flags = has_trns ? SPNG_DECODE_TRNS : 0;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      fmt = SPNG_FMT_PNG;
      layout = deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      break;
    default:
      return fail("unsupported PNG colour type " + std::to_string(ihdr.color_type));
  }

  // libspng keeps about two rows of working memory besides the output.
  const std::uint64_t row_work = 2ull * ihdr.width * 8 + 64;
  if (auto ok = check_allocation(ihdr.width, ihdr.height, layout, row_work); !ok) return fail(ok.error());

  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return fail(spng_text(e));
  auto img = DecodedImage::allocate(ihdr.width, ihdr.height, layout);
  if (!img) return fail(img.error());
  if (size != img->data.size()) return fail("unexpected decoded size");
  if (int e = spng_decode_image(ctx.get(), img->data.data(), size, fmt, flags)) return fail(spng_text(e));
  // Palette images were expanded to RGB above, so a profile fits the layout as decoded.
  spng_iccp iccp{};
  std::uint8_t srgb_intent = 0;
  if (spng_get_srgb(ctx.get(), &srgb_intent) != 0 && spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile) {
    colour::SourceColour colour;
    const auto* p = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    colour.icc.assign(p, p + iccp.profile_len);
    colour::convert_to_srgb(*img, colour);
  }
  // An eXIf chunk before or after the image data; one that cannot be read leaves the image as stored.
  spng_exif exif{};
  if (spng_get_exif(ctx.get(), &exif) == 0 && exif.data) {
    const int orientation = exif_orientation({reinterpret_cast<const std::uint8_t*>(exif.data), exif.length});
    if (auto ok = apply_orientation(*img, orientation); !ok) return fail(ok.error());
  }
  return img;
}

}  // namespace image::decoders
