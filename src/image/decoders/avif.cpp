// AVIF sources through libavif with dav1d: the first image as Rgb8/Rgba8 (Rgb16/Rgba16
// above 8 bits), converted to sRGB through its colr box (an ICC profile, or nclx primaries and
// transfer; PQ and HLG are left as decoded), turned upright by its irot and imir properties. Parsing is not strict:
// files from common encoders omit properties that the format requires (pixi), and what
// is missing has a sound default. Errors carry the AVIF decoder's own prefix.
#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"

namespace image::decoders {

namespace {

struct DecoderDestroy {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

std::string avif_error(avifResult r, const avifDecoder* d) {
  std::string s = avifResultToString(r);
  if (d && d->diag.error[0] != '\0') s += std::string(": ") + d->diag.error;
  return s;
}

// Bytes of the decoded YUV(A) planes that exist next to the RGB raster.
std::uint64_t plane_bytes(const avifImage& im, bool alpha) {
  const std::uint64_t bps = im.depth > 8 ? 2 : 1;
  const std::uint64_t luma = static_cast<std::uint64_t>(im.width) * im.height;
  std::uint64_t chroma = 0;
  const std::uint64_t cw = (im.width + 1) / 2, ch = (im.height + 1) / 2;
  switch (im.yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV444: chroma = 2 * luma; break;
    case AVIF_PIXEL_FORMAT_YUV422: chroma = 2 * cw * im.height; break;
    case AVIF_PIXEL_FORMAT_YUV420: chroma = 2 * cw * ch; break;
    default: chroma = 0; break;
  }
  return bps * (luma + chroma + (alpha ? luma : 0));
}

int orientation_of(const avifImage& im) {
  const int turns = (im.transformFlags & AVIF_TRANSFORM_IROT) ? im.irot.angle : 0;
  const int mirror = (im.transformFlags & AVIF_TRANSFORM_IMIR) ? im.imir.mode : -1;
  return orientation_from_rotation_and_mirror(turns, mirror);
}

}  // namespace

Result<DecodedImage> decode_avif(Bytes bytes) {
  const std::string prefix = "Failed to decode AVIF: ";
  std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
  if (!decoder) return fail(prefix + "out of memory");
  decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  decoder->maxThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  // No limit on a side beyond AV1's own; the pixel count is bounded so that the smallest
  // possible decode (8-bit grey: one plane byte and three RGB bytes a pixel) fits the
  // allocation limit, and the exact need is checked after parsing.
  decoder->imageDimensionLimit = 65'536;
  decoder->imageSizeLimit = static_cast<std::uint32_t>(kAllocationLimit / 4);
  decoder->imageCountLimit = AVIF_DEFAULT_IMAGE_COUNT_LIMIT;

  avifResult r = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(decoder.get());
  if (r != AVIF_RESULT_OK) return fail(prefix + avif_error(r, decoder.get()));

  const avifImage& parsed = *decoder->image;
  const bool alpha = decoder->alphaPresent;
  const bool wide = parsed.depth > 8;
  const PixelLayout layout = wide ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                                  : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  if (auto ok = check_allocation(parsed.width, parsed.height, layout, plane_bytes(parsed, alpha)); !ok) {
    return fail(prefix + ok.error());
  }
  r = avifDecoderNextImage(decoder.get());
  if (r != AVIF_RESULT_OK) return fail(prefix + avif_error(r, decoder.get()));

  const avifImage& im = *decoder->image;
  // The AV1 payload may disagree with the container; the decoded frame is what counts.
  if (auto ok = check_allocation(im.width, im.height, layout, plane_bytes(im, alpha)); !ok) {
    return fail(prefix + ok.error());
  }
  auto out = DecodedImage::allocate(im.width, im.height, layout);
  if (!out) return fail(prefix + out.error());
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, &im);
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = wide ? 16 : 8;
  rgb.alphaPremultiplied = AVIF_FALSE;
  rgb.pixels = out->data.data();
  rgb.rowBytes = static_cast<std::uint32_t>(out->row_bytes());
  r = avifImageYUVToRGB(&im, &rgb);
  if (r != AVIF_RESULT_OK) return fail(prefix + avif_error(r, nullptr));
  const int orientation = orientation_of(im);
  colour::SourceColour colour;
  if (im.icc.size > 0 && im.icc.data) {
    colour.icc.assign(im.icc.data, im.icc.data + im.icc.size);
  } else {
    colour.nclx = colour::Nclx{static_cast<std::uint16_t>(im.colorPrimaries),
                               static_cast<std::uint16_t>(im.transferCharacteristics)};
  }
  decoder.reset();
  colour::convert_to_srgb(*out, colour);  // the planes go before a turn needs its second raster
  if (auto ok = apply_orientation(*out, orientation); !ok) return fail(prefix + ok.error());
  return out;
}

}  // namespace image::decoders
