/*
 * Routes an encoded image to the decoder for its already detected format and passes that decoder's
 * result or error through unchanged.
 */
#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode(SourceFormat format, Bytes bytes) {
  switch (format) {
    case SourceFormat::Png: return decode_png(bytes);
    case SourceFormat::Jpeg: return decode_jpeg(bytes);
    case SourceFormat::Gif: return decode_gif_first_frame(bytes);
    case SourceFormat::WebP: return decode_webp(bytes);
    case SourceFormat::Tiff: return decode_tiff(bytes);
    case SourceFormat::Dds: return decode_dds(bytes);
    case SourceFormat::Bmp: return decode_bmp(bytes);
    case SourceFormat::Ico: return decode_ico(bytes);
    case SourceFormat::Hdr: return decode_hdr(bytes);
    case SourceFormat::OpenExr: return decode_openexr(bytes);
    case SourceFormat::Qoi: return decode_qoi(bytes);
    case SourceFormat::Pnm: return decode_pnm(bytes);
    case SourceFormat::Farbfeld: return decode_farbfeld(bytes);
    case SourceFormat::Avif: return decode_avif(bytes);
    case SourceFormat::Heif: return decode_heic(bytes);
  }
  // Reached only by a value outside the listed cases. The switch has no default label, so
  // compilers can warn when a new enumerator is left out.
  return fail("no decoder for this format");
}

}  // namespace image::decoders
