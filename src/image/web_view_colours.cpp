/*
 * Reads only container and header fields, without decoding pixels, to decide whether a file's own
 * bytes can be shown. The format selects the probe: JPEG counts components, while WebP and AVIF
 * pass the colour description they find to colour::converts and negate its answer. PNG and GIF are
 * accepted without a look at their bytes.
 */
#include "image/web_view_colours.hpp"

#include <avif/avif.h>

#include <cstring>
#include <memory>

#include "image/colour.hpp"
#include "image/decoders/bytes.hpp"

namespace image {

namespace {

namespace bytes = decoders::bytes;

// The component count of the first frame header, or 0 when none is found.
int jpeg_components(std::span<const std::uint8_t> in) {
  std::size_t pos = 2;
  while (bytes::fits(in.size(), pos, 4)) {
    if (in[pos] != 0xff) return 0;
    const std::uint8_t marker = in[pos + 1];
    // A marker may be preceded by extra 0xff fill bytes, so this steps one byte, not a segment.
    if (marker == 0xff) {
      ++pos;
      continue;
    }
    const std::size_t length = bytes::be16(in.data() + pos + 2);
    // C4, C8 and CC sit inside the frame header range but mean Huffman tables, a reserved marker
    // and arithmetic conditioning.
    const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    // After the length come precision (1 byte), height (2) and width (2), which puts the component
    // count at pos + 9.
    if (sof) return bytes::fits(in.size(), pos + 4, 6) ? in[pos + 9] : 0;
    if (marker == 0xda || length < 2) return 0;
    pos += 2 + length;
  }
  return 0;
}

// The ICCP chunk of an extended WebP, empty when there is none.
std::span<const std::uint8_t> webp_iccp(std::span<const std::uint8_t> in) {
  std::uint64_t pos = 12;
  while (bytes::fits(in.size(), pos, 8)) {
    const std::uint32_t size = bytes::le32(in.data() + pos + 4);
    if (std::memcmp(in.data() + pos, "ICCP", 4) == 0) {
      if (!bytes::fits(in.size(), pos + 8, size)) return {};
      return in.subspan(static_cast<std::size_t>(pos + 8), size);
    }
    // Odd chunks carry a pad byte that their size leaves out: size 5 advances 8 + 5 + 1 = 14. The
    // 64-bit sum cannot wrap on a huge size.
    pos += 8 + static_cast<std::uint64_t>(size) + (size & 1);
  }
  return {};
}

struct DecoderDestroy {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

bool avif_left_as_decoded(std::span<const std::uint8_t> in) {
  std::unique_ptr<avifDecoder, DecoderDestroy> d(avifDecoderCreate());
  if (!d) return true;
  d->strictFlags = AVIF_STRICT_DISABLED;
  d->ignoreExif = AVIF_TRUE;
  d->ignoreXMP = AVIF_TRUE;
  if (avifDecoderSetIOMemory(d.get(), in.data(), in.size()) != AVIF_RESULT_OK) return true;
  if (avifDecoderParse(d.get()) != AVIF_RESULT_OK) return true;
  const avifImage& im = *d->image;
  colour::SourceColour source;
  // An ICC profile takes precedence; the code points are consulted only without one.
  if (im.icc.size > 0) source.icc.assign(im.icc.data, im.icc.data + im.icc.size);
  else source.nclx = colour::Nclx{static_cast<std::uint16_t>(im.colorPrimaries),
                                  static_cast<std::uint16_t>(im.transferCharacteristics)};
  return !colour::converts(source);
}

}  // namespace

bool web_view_shows_as_decoded(SourceFormat format, std::span<const std::uint8_t> in) {
  switch (format) {
    case SourceFormat::Png:
    case SourceFormat::Gif: return true;
    case SourceFormat::Jpeg: return jpeg_components(in) != 4;
    case SourceFormat::WebP: {
      const auto icc = webp_iccp(in);
      return !colour::converts({{icc.begin(), icc.end()}, std::nullopt});
    }
    case SourceFormat::Avif: return avif_left_as_decoded(in);
    default: return false;
  }
}

}  // namespace image
