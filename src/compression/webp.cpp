#include "compression/webp.hpp"

#include <webp/encode.h>

#include <memory>
#include <string>

#include "common/text.hpp"

namespace compression::webp {

namespace {

std::string encoding_error_name(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is bigger than 512k";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is bigger than 16M";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while flushing bytes";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is bigger than 4G";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "error " + std::to_string(static_cast<int>(e));
}

struct PictureFree {
  void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct WriterClear {
  void operator()(WebPMemoryWriter* w) const { WebPMemoryWriterClear(w); }
};

}  // namespace

Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q) {
  if (!(q >= 1.0f && q <= 100.0f)) return fail("Quality must be between 1 and 100, got " + text::shortest(q));
  if (img.width == 0 || img.height == 0) return fail("Image dimensions cannot be zero");
  if (img.width >= 16'384 || img.height >= 16'384) {
    return fail("Image dimensions exceed WebP limit (" + std::to_string(img.width) + "x" + std::to_string(img.height) +
                "), max is 16383");
  }
  // An 8-bit RGB or RGBA raster is read where it is; other layouts are converted first.
  const bool rgb = img.layout == image::PixelLayout::Rgb8;
  std::vector<std::uint8_t> converted;
  if (!rgb && img.layout != image::PixelLayout::Rgba8) converted = image::to_rgba8(img);
  const std::vector<std::uint8_t>& pixels = rgb || img.layout == image::PixelLayout::Rgba8 ? img.data : converted;
  bool opaque = true;
  for (std::size_t i = 3; !rgb && i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;

  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail("Failed to encode WebP: library version mismatch");
  config.lossless = 0;
  config.quality = q;
  config.alpha_compression = 1;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return fail("Failed to encode WebP: library version mismatch");
  // Without transparency the picture goes straight to YUV on import: the same conversion the
  // encoder would make from ARGB, without the ARGB copy. With it, ARGB stays, so that the
  // encoder's clean-up of transparent blocks sees the pixels as it always has.
  picture.use_argb = opaque ? 0 : 1;
  picture.width = static_cast<int>(img.width);
  picture.height = static_cast<int>(img.height);
  // RGB goes to YUV exactly as the same pixels with opaque alpha would.
  const int imported = rgb ? WebPPictureImportRGB(&picture, pixels.data(), static_cast<int>(img.width) * 3)
                           : WebPPictureImportRGBA(&picture, pixels.data(), static_cast<int>(img.width) * 4);
  if (!imported) {
    WebPPictureFree(&picture);
    return fail("Failed to encode WebP: " + encoding_error_name(picture.error_code));
  }
  std::unique_ptr<WebPPicture, PictureFree> picture_guard(&picture);
  if (!WebPValidateConfig(&config)) return fail("Failed to encode WebP: invalid configuration");

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, WriterClear> writer_guard(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) return fail("Failed to encode WebP: " + encoding_error_name(picture.error_code));
  return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace compression::webp
