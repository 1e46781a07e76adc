// BMP sources: BITMAPINFOHEADER versions 3 to 5 and the OS/2 core and 2.x headers;
// 1, 2, 4 and 8-bit palettes, 16 and 32-bit bit fields, 24-bit BGR, RLE4 and RLE8;
// bottom-up and top-down rows. Palettes of greys give Gray8, other palettes and
// opaque pixels Rgb8, pixels with an alpha mask Rgba8. The same reader serves the BMP
// images inside ICO files.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"
#include "image/decoders/dib.hpp"

namespace image::decoders {

namespace {

using bytes::le16;
using bytes::le32;

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// One colour channel of a packed pixel, held as its mask, the position of its lowest bit and its
// largest value. The mask 0x03E0 gives shift 5 and max 31. A zero mask stands for an absent
// channel, which leaves max at 0.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;

  static Result<Channel> from(std::uint32_t m) {
    Channel c;
    // Must come before the shift: countr_zero(0) is 32, and shifting a 32-bit value by 32 is
    // undefined.
    if (m == 0) return c;
    c.mask = m;
    c.shift = static_cast<unsigned>(std::countr_zero(m));
    c.max = m >> c.shift;
    // A run of ones plus one shares no bit with the run: 31 & 32 is 0. A mask with a gap fails, as
    // 5 & 6 is 4.
    if ((c.max & (c.max + 1)) != 0) return fail("BMP bit field mask is not contiguous");
    return c;
  }
  std::uint8_t get(std::uint32_t pixel) const {
    // An absent channel reads as 0, which also keeps the division below from dividing by zero.
    if (max == 0) return 0;
    // Scales to 0..255 with rounding: a 5-bit value of 16 gives (4080 + 15) / 31 = 132, and 31
    // gives 255.
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

struct Info {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the colour image (half the declared height for icons)
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kRgb;
  Channel r, g, b, a;
  // Filled only for depths up to 8 bits, and then with exactly 2^bpp entries in red, green, blue
  // order.
  std::vector<std::array<std::uint8_t, 3>> palette;
  // Offset from the start of the info header to the byte after the masks and palette; decode
  // starts reading pixels here when the caller gives no offset.
  std::uint64_t palette_end = 0;
};

// Checks the header and reduces its variants to one Info. The position moves past the header, then
// past any masks stored behind it, then past the palette, so these steps have to keep that order.
Result<Info> read_info(Bytes dib, bool icon) {
  if (dib.size() < 4) return fail("truncated BMP header");
  const std::uint32_t hs = le32(dib.data());
  // The size selects the field layout. 12 is the core header, and 16 is the least that holds the
  // bit depth read at offset 14 in the others.
  if (hs < 12 || (hs > 12 && hs < 16)) return fail("bad BMP header size " + std::to_string(hs));
  if (!bytes::fits(dib.size(), 0, hs)) return fail("truncated BMP header");
  const std::uint8_t* p = dib.data();
  Info info;
  std::int64_t width, height;
  std::uint32_t colours_used = 0;
  const bool core = hs == 12;
  if (core) {
    // Core headers hold unsigned 16-bit sizes, so such an image can never be top-down.
    width = le16(p + 4);
    height = le16(p + 6);
    info.bpp = le16(p + 10);
  } else {
    width = static_cast<std::int32_t>(le32(p + 4));
    height = static_cast<std::int32_t>(le32(p + 8));
    info.bpp = le16(p + 14);
    // Shorter headers end before these fields, which then keep their defaults: uncompressed, and a
    // full palette.
    if (hs >= 20) info.compression = le32(p + 16);
    if (hs >= 36) colours_used = le32(p + 32);
    // OS/2 2.x headers reuse 3 and 4 for Huffman and RLE24.
    if ((hs == 16 || hs == 64) && info.compression >= kBitFields) {
      return fail("unsupported OS/2 bitmap compression " + std::to_string(info.compression));
    }
  }
  if (width <= 0) return fail("BMP width must be positive");
  if (height == 0) return fail("BMP height is zero");
  if (height < 0) {
    info.top_down = true;
    // The 64-bit type matters here: negating the smallest 32-bit height would overflow in 32 bits.
    height = -height;
  }
  // An icon declares its colour rows and mask rows together, so 64 means 32 rows of picture. A
  // declared height of 1 becomes 0, which is why zero is tested again below.
  if (icon) height /= 2;
  if (height == 0) return fail("icon bitmap height is zero");
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);

  std::uint64_t pos = hs;
  switch (info.compression) {
    case kRgb:
      if (info.bpp != 1 && info.bpp != 2 && info.bpp != 4 && info.bpp != 8 && info.bpp != 16 && info.bpp != 24 &&
          info.bpp != 32) {
        return fail("unsupported BMP bit depth " + std::to_string(info.bpp));
      }
      if (info.bpp == 16) {
        // The results are dereferenced unchecked because these constant masks are contiguous and
        // from cannot fail on them.
        info.r = *Channel::from(0x7C00), info.g = *Channel::from(0x03E0), info.b = *Channel::from(0x001F);
      } else if (info.bpp == 32) {
        info.r = *Channel::from(0xFF0000), info.g = *Channel::from(0xFF00), info.b = *Channel::from(0xFF);
        // Icons keep alpha in the fourth byte; plain BMPs declare it with bit fields.
        if (icon) info.a = *Channel::from(0xFF000000);
      }
      break;
    case kRle8:
    case kRle4:
      if (icon) return fail("unsupported compression in icon bitmap");
      if (info.bpp != (info.compression == kRle8 ? 8u : 4u)) return fail("BMP run-length data has the wrong bit depth");
      break;
    case kBitFields:
    case kAlphaBitFields: {
      if (info.bpp != 16 && info.bpp != 32) return fail("BMP bit fields need 16 or 32 bits per pixel");
      const unsigned count = info.compression == kAlphaBitFields ? 4 : 3;
      std::uint32_t m[4] = {0, 0, 0, 0};
      // The masks start at offset 40, so three of them need a header of 52 bytes and four need 56.
      // With a 40-byte header they follow it instead, and the position must move on (40 + 12 = 52)
      // so that they are not taken for palette or pixels.
      if (hs >= 52) {
        // Version 2 to 5 headers hold the masks themselves (alpha from version 3 on).
        for (unsigned k = 0; k < (hs >= 56 ? 4u : 3u); ++k) m[k] = le32(p + 40 + 4 * k);
      } else {
        if (!bytes::fits(dib.size(), pos, count * 4)) return fail("truncated BMP bit field masks");
        for (unsigned k = 0; k < count; ++k) m[k] = le32(p + pos + 4 * k);
        pos += count * 4;
      }
      // A mask left at zero yields an absent channel; for alpha, that is how decode tells that the
      // pixels carry none.
      Channel* ch[4] = {&info.r, &info.g, &info.b, &info.a};
      for (int k = 0; k < 4; ++k) {
        auto c = Channel::from(m[k]);
        if (!c) return fail(c.error());
        *ch[k] = *c;
      }
      break;
    }
    default: return fail("unsupported BMP compression " + std::to_string(info.compression));
  }

  if (info.bpp <= 8) {
    const std::uint32_t full = 1u << info.bpp;
    // The file may store more colours than the depth can address. With 4 bits and 20 stored
    // colours, 16 are kept, but the position still moves past all 20, or 80 bytes.
    const std::uint32_t stored = (colours_used == 0 || core) ? full : colours_used;
    const unsigned entry = core ? 3 : 4;
    if (!bytes::fits(dib.size(), pos, static_cast<std::uint64_t>(stored) * entry)) {
      return fail("truncated BMP palette");
    }
    const std::uint32_t n = std::min(stored, full);
    // Filling every slot first makes colours the file does not store black, and lets any index of
    // this depth find an entry.
    info.palette.assign(full, {0, 0, 0});
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* e = p + pos + static_cast<std::uint64_t>(i) * entry;
      // Palette entries are stored blue, green, red.
      info.palette[i] = {e[2], e[1], e[0]};
    }
    pos += static_cast<std::uint64_t>(stored) * entry;
  }
  info.palette_end = pos;
  return info;
}

// Writes pixels into the raster in its layout, turning file rows into image rows.
struct Sink {
  DecodedImage& img;
  std::size_t ch;
  bool top_down;

  std::uint8_t* at(std::uint64_t x, std::uint64_t file_row) const {
    // In a bottom-up file the first row is the lowest one: with height 4, file row 0 lands on y =
    // 3. There is no range check, so callers must keep x and the row inside the image.
    const std::uint64_t y = top_down ? file_row : img.height - 1 - file_row;
    return img.data.data() + (y * img.width + x) * ch;
  }
  void put(std::uint64_t x, std::uint64_t file_row, std::uint8_t r, std::uint8_t g, std::uint8_t b,
           std::uint8_t a = 255) const {
    std::uint8_t* o = at(x, file_row);
    // Gray8 is chosen only when each palette entry has equal channels, so red alone carries the
    // value.
    if (ch == 1) {
      o[0] = r;
      return;
    }
    o[0] = r;
    o[1] = g;
    o[2] = b;
    if (ch == 4) o[3] = a;
  }
  void index(std::uint64_t x, std::uint64_t file_row, const Info& info, unsigned i) const {
    const auto& c = info.palette[i < info.palette.size() ? i : 0];
    put(x, file_row, c[0], c[1], c[2]);
  }
};

Status read_uncompressed(Bytes dib, std::uint64_t offset, const Info& info, const Sink& sink) {
  // Rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits, or 15 bytes
  // of data in a stride of 16. The last row is accepted without its padding.
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.width) * info.bpp + 31) / 32 * 4;
  const std::uint64_t last = (static_cast<std::uint64_t>(info.width) * info.bpp + 7) / 8;
  if (!bytes::fits(dib.size(), offset, stride * (info.height - 1) + last)) return fail("truncated BMP pixel data");
  for (std::uint32_t row = 0; row < info.height; ++row) {
    const std::uint8_t* s = dib.data() + offset + row * stride;
    for (std::uint32_t x = 0; x < info.width; ++x) {
      switch (info.bpp) {
        case 1: case 2: case 4: case 8: {
          const std::uint64_t bit = static_cast<std::uint64_t>(x) * info.bpp;
          // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 0 shifts by 4
          // and x = 1 by 0. Only depths that divide 8 arrive here, so a pixel never crosses a byte
          // boundary.
          const unsigned v = (s[bit / 8] >> (8 - info.bpp - bit % 8)) & ((1u << info.bpp) - 1);
          sink.index(x, row, info, v);
          break;
        }
        case 24: sink.put(x, row, s[x * 3 + 2], s[x * 3 + 1], s[x * 3]); break;
        default: {
          const std::uint32_t v = info.bpp == 16 ? le16(s + x * 2) : le32(s + static_cast<std::uint64_t>(x) * 4);
          // Without an alpha mask the last value is 0. An Rgb8 raster ignores it, and for an icon
          // decode replaces it from the AND mask.
          sink.put(x, row, info.r.get(v), info.g.get(v), info.b.get(v), info.a.get(v));
        }
      }
    }
  }
  return {};
}

// Walks the run-length data; with no sink it only checks that the data is complete, so
// that a short file is refused before the raster exists.
Status read_rle(Bytes dib, std::uint64_t pos, const Info& info, const Sink* sink) {
  const bool rle8 = info.compression == kRle8;
  const std::uint64_t size = dib.size();
  const std::uint8_t* d = dib.data();
  std::uint64_t x = 0, row = 0;
  auto emit = [&](unsigned v) {
    // Runs may pass the right edge or follow a jump beyond it; those pixels are dropped, but x
    // still advances.
    if (sink && x < info.width && row < info.height) sink->index(x, row, info, v);
    ++x;
  };
  while (row < info.height) {
    if (!bytes::fits(size, pos, 2)) return fail("truncated BMP run-length data");
    const unsigned n = d[pos], v = d[pos + 1];
    pos += 2;
    if (n > 0) {
      if (!sink) {
        x += n;
        continue;
      }
      // In RLE4 a run alternates between the two nibbles, high one first: count 3 with 0x1A writes
      // indices 1, 10, 1.
      for (unsigned i = 0; i < n; ++i) emit(rle8 ? v : (i % 2 == 0 ? v >> 4 : v & 15));
    } else if (v == 0) {
      x = 0;
      ++row;
    } else if (v == 1) {
      // The end marker is accepted before the last row; rows not reached keep the background that
      // decode laid down.
      break;
    } else if (v == 2) {
      if (!bytes::fits(size, pos, 2)) return fail("truncated BMP run-length data");
      // A jump moves right and onward in file rows without writing anything. It may land past the
      // last row, which ends the loop.
      x += d[pos];
      row += d[pos + 1];
      pos += 2;
    } else {
      // Values from 3 up announce that many literal pixels, padded to an even byte count. Five
      // RLE4 pixels use 3 bytes and occupy 4.
      const std::uint64_t used = rle8 ? v : (v + 1) / 2;
      const std::uint64_t padded = used + (used & 1);
      if (!bytes::fits(size, pos, padded)) return fail("truncated BMP run-length data");
      if (sink)
        for (unsigned i = 0; i < v; ++i) emit(rle8 ? d[pos + i] : (i % 2 == 0 ? d[pos + i / 2] >> 4 : d[pos + i / 2] & 15));
      pos += padded;
    }
  }
  return {};
}

// Looks at the whole table, including colours no pixel uses; the black filler entries count as
// grey.
bool palette_is_grey(const Info& info) {
  return std::all_of(info.palette.begin(), info.palette.end(),
                     [](const auto& c) { return c[0] == c[1] && c[1] == c[2]; });
}

// Drops the alpha channel of an Rgba8 raster in place.
void drop_alpha(DecodedImage& img) {
  const std::size_t n = img.pixel_count();
  // Going upwards is essential: each pixel moves to a lower or equal address, so no unread pixel
  // is overwritten. Source and target can overlap, as with bytes 4..6 moving to 3..5, hence
  // memmove.
  for (std::size_t i = 0; i < n; ++i) std::memmove(img.data.data() + i * 3, img.data.data() + i * 4, 3);
  img.data.resize(n * 3);
  img.data.shrink_to_fit();
  img.layout = PixelLayout::Rgb8;
}

bool alpha_all_zero(const DecodedImage& img) {
  const std::size_t n = img.pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    if (img.data[i * 4 + 3] != 0) return false;
  }
  return true;
}

}  // namespace

namespace dib {

// Decodes a bitmap that begins at its info header; pixel_offset counts from there too. The header,
// the memory limit and the length of the data are checked before the raster is allocated, so a
// short file or an oversized claim costs no pixel buffer.
Result<DecodedImage> decode(Bytes dib, std::optional<std::uint64_t> pixel_offset, bool icon) {
  auto parsed = read_info(dib, icon);
  if (!parsed) return fail(parsed.error());
  const Info& info = *parsed;
  const bool alpha = info.a.mask != 0;
  PixelLayout layout;
  // Icons get an alpha channel at any depth, because their transparency may come from the AND
  // mask.
  if (icon) layout = PixelLayout::Rgba8;
  else if (info.bpp <= 8) layout = palette_is_grey(info) ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  else layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  if (auto ok = check_allocation(info.width, info.height, layout); !ok) return fail(ok.error());
  const std::uint64_t offset = pixel_offset.value_or(info.palette_end);
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.width) * info.bpp + 31) / 32 * 4;
  const bool rle = info.compression == kRle8 || info.compression == kRle4;
  // Uncompressed rows are checked before the raster exists; run-length data needs at least
  // its end marker.
  const std::uint64_t least = rle ? 2 : stride * (info.height - 1) + (static_cast<std::uint64_t>(info.width) * info.bpp + 7) / 8;
  if (!bytes::fits(dib.size(), offset, least)) return fail("truncated BMP pixel data");
  if (rle) {
    // Dry run over the whole stream, which finds truncation while no raster exists yet.
    if (auto ok = read_rle(dib, offset, info, nullptr); !ok) return fail(ok.error());
  }

  auto img = DecodedImage::allocate(info.width, info.height, layout);
  if (!img) return fail(img.error());
  const Sink sink{*img, channels(layout), info.top_down};
  if (rle) {
    // Pixels the run-length data skips take the first palette colour.
    for (std::uint32_t x = 0; x < info.width; ++x) sink.index(x, 0, info, 0);
    const std::size_t row_bytes = img->row_bytes();
    std::uint8_t* base = sink.at(0, 0);
    for (std::uint32_t y = 1; y < info.height; ++y) std::memcpy(sink.at(0, y), base, row_bytes);
    if (auto ok = read_rle(dib, offset, info, &sink); !ok) return fail(ok.error());
  } else if (auto ok = read_uncompressed(dib, offset, info, sink); !ok) {
    return fail(ok.error());
  }

  if (icon) {
    // 32-bit icons carry their own alpha; all others (and 32-bit ones whose alpha is all
    // zero) take transparency from the AND mask that follows the colour rows.
    if (!alpha || alpha_all_zero(*img)) {
      // The mask starts after the full, padded colour rows and has one bit per pixel, with rows
      // padded to four bytes: a width of 33 takes 8 bytes.
      const std::uint64_t mask_at = offset + stride * info.height;
      const std::uint64_t mask_stride = (static_cast<std::uint64_t>(info.width) + 31) / 32 * 4;
      if (!bytes::fits(dib.size(), mask_at, mask_stride * info.height)) return fail("truncated icon AND mask");
      for (std::uint32_t row = 0; row < info.height; ++row) {
        const std::uint8_t* m = dib.data() + mask_at + row * mask_stride;
        for (std::uint32_t x = 0; x < info.width; ++x) {
          // A set bit means transparent, and the highest bit is the leftmost pixel. Going through
          // sink.at gives the mask the same row order as the colours.
          sink.at(x, row)[3] = ((m[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        }
      }
    }
  } else if (alpha && alpha_all_zero(*img)) {
    // Writers that declare an alpha mask but leave it zero mean an opaque image.
    drop_alpha(*img);
  }
  return img;
}

}  // namespace dib

Result<DecodedImage> decode_bmp(Bytes in) {
  constexpr std::size_t kFileHeader = 14;
  // Four bytes beyond the file header are needed so that the info header's size field can be read.
  if (in.size() < kFileHeader + 4 || in[0] != 'B' || in[1] != 'M') return fail("truncated BMP header");
  const std::uint32_t offset = le32(in.data() + 10);
  std::optional<std::uint64_t> pixels;
  if (offset != 0) {
    if (offset < kFileHeader) return fail("bad BMP pixel data offset");
    // The file counts this offset from its own start, while decode counts from the info header: 54
    // becomes 40, directly behind a 40-byte header. An offset of zero leaves the value empty, so
    // pixels are taken to follow the palette. The test above keeps the subtraction from wrapping.
    pixels = offset - kFileHeader;
  }
  return dib::decode(in.subspan(kFileHeader), pixels, false);
}

}  // namespace image::decoders
