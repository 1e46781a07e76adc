// One libFuzzer entry point, compiled once per decoder (the macro names which). Every
// input must end in an image or an error text; the sanitizers catch everything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"

namespace {

Result<image::DecodedImage> run(image::decoders::Bytes in) {
  using namespace image::decoders;
#if defined(PIXMINT_FUZZ_WEBP)
  return decode_webp(in);
#elif defined(PIXMINT_FUZZ_TIFF)
  return decode_tiff(in);
#elif defined(PIXMINT_FUZZ_OPENEXR)
  return decode_openexr(in);
#elif defined(PIXMINT_FUZZ_DDS)
  return decode_dds(in);
#elif defined(PIXMINT_FUZZ_BMP)
  return decode_bmp(in);
#elif defined(PIXMINT_FUZZ_ICO)
  return decode_ico(in);
#elif defined(PIXMINT_FUZZ_HDR)
  return decode_hdr(in);
#elif defined(PIXMINT_FUZZ_QOI)
  return decode_qoi(in);
#elif defined(PIXMINT_FUZZ_PNM)
  return decode_pnm(in);
#elif defined(PIXMINT_FUZZ_FARBFELD)
  return decode_farbfeld(in);
#elif defined(PIXMINT_FUZZ_AVIF)
  return decode_avif(in);
#elif defined(PIXMINT_FUZZ_HEIC)
  return decode_heic(in);
#else
  auto format = image::detect_format(in);
  if (!format) return fail(format.error());
  if (*format == image::SourceFormat::Avif) return fail("AVIF has its own decoder");
  return decode(*format, in);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto img = run({data, size});
  if (img) {
    // A returned image is whole: its buffer matches its declared size.
    if (img->width == 0 || img->height == 0 ||
        img->data.size() != img->pixel_count() * image::bytes_per_pixel(img->layout)) {
      std::abort();
    }
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < img->data.size(); i += 4096) sink = sink ^ img->data[i];
  } else if (img.error().empty()) {
    std::abort();  // every failure carries a text
  }
  return 0;
}
