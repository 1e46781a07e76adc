// DDS sources: the first surface of the top mip level. BC1 (DXT1), BC2 (DXT3) and BC3
// (DXT5) blocks give Rgba8; uncompressed RGB, RGBA, luminance and luminance+alpha pixels
// described by bit masks give the matching 8-bit layout (16-bit when a mask is wider than
// 8 bits). DX10 headers are read for the same formats.
#include <algorithm>
#include <bit>
#include <cstring>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"

namespace image::decoders {

namespace {

using bytes::le16;
using bytes::le32;

// Bits of the flags word at pf + 4. pixel_format tests FourCC first, so a header that sets it is
// read by its code whatever the other bits say.
constexpr std::uint32_t kPfAlphaPixels = 0x1;
constexpr std::uint32_t kPfFourCC = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kPfLuminance = 0x20000;

// Packs the first character into the lowest byte so the result compares equal to le32 of the same
// four bytes in the file: "DXT1" gives 0x31545844.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
         (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
}

enum class Block { None, Bc1, Bc2, Bc3 };

// One channel's place in a packed pixel. A zero mask stands for an absent channel and leaves max
// at 0, so scaled(), which divides by max, must not be called on it.
struct Mask {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;  // mask >> shift

  static Result<Mask> from(std::uint32_t m) {
    Mask out;
    if (m == 0) return out;
    out.mask = m;
    out.shift = static_cast<unsigned>(std::countr_zero(m));
    out.max = m >> out.shift;
    // An unbroken run of ones plus one shares no bit with itself: 0xF800 shifts down to 31, and 31
    // & 32 is 0, while 0x0A shifts to 5, and 5 & 6 is 4. A mask of all 32 bits wraps to 0 here and
    // is refused by the width check below.
    if ((out.max & (out.max + 1)) != 0) return fail("DDS colour mask is not contiguous");
    if (std::popcount(out.max) > 16) return fail("DDS colour mask is wider than 16 bits");
    return out;
  }
  unsigned bits() const { return static_cast<unsigned>(std::popcount(max)); }
  std::uint32_t scaled(std::uint32_t pixel, std::uint32_t top) const {
    const std::uint64_t v = (pixel & mask) >> shift;
    // Rounds to nearest and maps max exactly to top: a 5-bit 16 becomes (16 * 255 + 15) / 31 =
    // 132, and 31 becomes 255.
    return static_cast<std::uint32_t>((v * top + max / 2) / max);
  }
};

// With block None, the masks and bits describe the pixels; otherwise only block counts. Luminance
// uses r alone, and an empty a means no alpha channel.
struct Format {
  Block block = Block::None;
  std::uint32_t bits = 0;  // per pixel, uncompressed only
  Mask r, g, b, a;
  bool luminance = false;
};

// The unchecked dereferences of Mask::from hold because each constant is one run of eight ones,
// which from() accepts.
Result<Format> dxgi_format(std::uint32_t dxgi) {
  Format f;
  switch (dxgi) {
    case 70: case 71: case 72: f.block = Block::Bc1; return f;
    case 73: case 74: case 75: f.block = Block::Bc2; return f;
    case 76: case 77: case 78: f.block = Block::Bc3; return f;
    case 27: case 28: case 29:  // R8G8B8A8
      f.bits = 32;
      f.r = *Mask::from(0x000000FF), f.g = *Mask::from(0x0000FF00), f.b = *Mask::from(0x00FF0000);
      f.a = *Mask::from(0xFF000000);
      return f;
    case 87: case 90: case 91:  // B8G8R8A8
      f.bits = 32;
      f.r = *Mask::from(0x00FF0000), f.g = *Mask::from(0x0000FF00), f.b = *Mask::from(0x000000FF);
      f.a = *Mask::from(0xFF000000);
      return f;
    // Leaves a empty, so the fourth byte is ignored and the output is Rgb8.
    case 88: case 92: case 93:  // B8G8R8X8
      f.bits = 32;
      f.r = *Mask::from(0x00FF0000), f.g = *Mask::from(0x0000FF00), f.b = *Mask::from(0x000000FF);
      return f;
    default: return fail("unsupported DDS DXGI format " + std::to_string(dxgi));
  }
}

// pf points at the pixel format inside a header the caller has already measured; the furthest read
// ends at pf + 32. data is the offset of the first pixel byte and is moved on by 20 when an
// extended header follows.
Result<Format> pixel_format(const std::uint8_t* pf, Bytes in, std::size_t& data) {
  const std::uint32_t flags = le32(pf + 4);
  const std::uint32_t cc = le32(pf + 8);
  Format f;
  if (flags & kPfFourCC) {
    if (cc == fourcc("DXT1")) f.block = Block::Bc1;
    else if (cc == fourcc("DXT3")) f.block = Block::Bc2;
    else if (cc == fourcc("DXT5")) f.block = Block::Bc3;
    else if (cc == fourcc("DX10")) {
      if (!bytes::fits(in.size(), data, 20)) return fail("truncated DDS header");
      const std::uint32_t dxgi = le32(in.data() + data);
      const std::uint32_t dimension = le32(in.data() + data + 4);
      if (dimension != 3) return fail("unsupported DDS resource dimension " + std::to_string(dimension));
      data += 20;
      return dxgi_format(dxgi);
    } else {
      char name[5] = {static_cast<char>(cc), static_cast<char>(cc >> 8), static_cast<char>(cc >> 16),
                      static_cast<char>(cc >> 24), 0};
      // Keeps the error text printable. Zero bytes stay, so a code containing one ends the name
      // early.
      for (char& ch : name) if (ch && (ch < 32 || ch > 126)) ch = '?';
      return fail(std::string("unsupported DDS compression ") + name);
    }
    return f;
  }
  if (!(flags & (kPfRgb | kPfLuminance))) return fail("unsupported DDS pixel format");
  f.bits = le32(pf + 12);
  if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) {
    return fail("unsupported DDS bit count " + std::to_string(f.bits));
  }
  // RGB wins when both flags are set; luminance then reads only the first mask.
  f.luminance = !(flags & kPfRgb);
  Mask* fields[3] = {&f.r, &f.g, &f.b};
  for (int k = 0; k < (f.luminance ? 1 : 3); ++k) {
    auto m = Mask::from(le32(pf + 16 + 4 * k));
    if (!m) return fail(m.error());
    if (m->mask == 0) return fail("DDS colour mask is empty");
    *fields[k] = *m;
  }
  // Unlike a colour mask, an empty alpha mask is no error: the image is treated as having no
  // alpha.
  if (flags & kPfAlphaPixels) {
    auto m = Mask::from(le32(pf + 28));
    if (!m) return fail(m.error());
    f.a = *m;
  }
  return f;
}

struct Rgba {
  std::uint8_t v[4];
};

// Widens by repeating the top bits in the low ones, so full scale is reached: red 31 gives 248 | 7
// = 255, and 16 gives 128 | 4 = 132.
Rgba from565(std::uint16_t c) {
  const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {{static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
           static_cast<std::uint8_t>((b << 3) | (b >> 2)), 255}};
}

// The 16 colours of one BC1-style colour block; `four` forces the four-colour mode (BC2, BC3).
void colour_block(const std::uint8_t* blk, bool four, Rgba out[16]) {
  const std::uint16_t c0 = le16(blk), c1 = le16(blk + 2);
  Rgba pal[4] = {from565(c0), from565(c1), {}, {}};
  for (int k = 0; k < 3; ++k) {
    // The order of the two raw endpoints selects the mode. For channel values 255 and 0,
    // four-colour mode gives 170 and 85 between them; the other mode gives one midpoint, 128, and
    // makes entry 3 transparent black.
    if (four || c0 > c1) {
      pal[2].v[k] = static_cast<std::uint8_t>((2 * pal[0].v[k] + pal[1].v[k] + 1) / 3);
      pal[3].v[k] = static_cast<std::uint8_t>((pal[0].v[k] + 2 * pal[1].v[k] + 1) / 3);
    } else {
      pal[2].v[k] = static_cast<std::uint8_t>((pal[0].v[k] + pal[1].v[k] + 1) / 2);
      pal[3].v[k] = 0;
    }
  }
  pal[2].v[3] = 255;
  pal[3].v[3] = (four || c0 > c1) ? 255 : 0;
  const std::uint32_t idx = le32(blk + 4);
  // Two bits per pixel, lowest first, in row order: pixel i is column i % 4 of row i / 4.
  for (int i = 0; i < 16; ++i) out[i] = pal[(idx >> (2 * i)) & 3];
}

// Four bits per pixel, low nibble first. Times 17 spreads 0..15 over 0..255, so 8 becomes 136.
void alpha_explicit(const std::uint8_t* blk, Rgba out[16]) {
  for (int i = 0; i < 16; ++i) out[i].v[3] = static_cast<std::uint8_t>(((blk[i / 2] >> (4 * (i % 2))) & 15) * 17);
}

// Endpoint order picks the palette: a0 > a1 gives six steps between them, otherwise four steps
// plus fixed 0 and 255. With 255 and 0 the first step is (6 * 255 + 3) / 7 = 219; with 0 and 255
// it is 257 / 5 = 51.
void alpha_interpolated(const std::uint8_t* blk, Rgba out[16]) {
  const unsigned a0 = blk[0], a1 = blk[1];
  unsigned pal[8] = {a0, a1};
  if (a0 > a1) {
    for (unsigned k = 1; k < 7; ++k) pal[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
  } else {
    for (unsigned k = 1; k < 5; ++k) pal[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  // Sixteen 3-bit indices fill the six bytes; joined into one integer, an index that straddles two
  // bytes needs no special case.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(blk[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i].v[3] = static_cast<std::uint8_t>(pal[(bits >> (3 * i)) & 7]);
}

// src must hold every block, counting partial ones at the right and bottom edges; the caller
// checks this. A 5-pixel-wide image has two blocks per row, and the second gives only its first
// column.
void decode_blocks(const std::uint8_t* src, Block kind, DecodedImage& img) {
  const std::uint32_t bw = (img.width + 3) / 4, bh = (img.height + 3) / 4;
  const std::size_t block_bytes = kind == Block::Bc1 ? 8 : 16;
  Rgba px[16];
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* blk = src + (static_cast<std::size_t>(by) * bw + bx) * block_bytes;
      if (kind == Block::Bc1) {
        colour_block(blk, false, px);
      } else {
        // The colour half follows eight bytes of alpha. It goes first because colour_block also
        // writes alpha, which the alpha function then replaces.
        colour_block(blk + 8, true, px);
        if (kind == Block::Bc2) alpha_explicit(blk, px);
        else alpha_interpolated(blk, px);
      }
      for (std::uint32_t y = 0; y < 4 && by * 4 + y < img.height; ++y) {
        for (std::uint32_t x = 0; x < 4 && bx * 4 + x < img.width; ++x) {
          std::uint8_t* o = img.data.data() + ((static_cast<std::size_t>(by) * 4 + y) * img.width + bx * 4 + x) * 4;
          std::memcpy(o, px[y * 4 + x].v, 4);
        }
      }
    }
  }
}

}  // namespace

Result<DecodedImage> decode_dds(Bytes in) {
  constexpr std::size_t kHeaderEnd = 4 + 124;
  if (in.size() < kHeaderEnd || std::memcmp(in.data(), "DDS ", 4) != 0) return fail("truncated DDS header");
  const std::uint8_t* h = in.data() + 4;
  if (le32(h) != 124) return fail("bad DDS header size " + std::to_string(le32(h)));
  const std::uint32_t height = le32(h + 8);
  const std::uint32_t width = le32(h + 12);
  std::size_t data = kHeaderEnd;
  auto format = pixel_format(h + 72, in, data);
  if (!format) return fail(format.error());
  const Format& f = *format;
  // Taken after pixel_format, which may have moved data. Both offsets were checked against the
  // size, so this cannot wrap.
  const std::uint64_t avail = in.size() - data;

  if (f.block != Block::None) {
    if (auto ok = check_allocation(width, height, PixelLayout::Rgba8); !ok) return fail(ok.error());
    // The 64-bit 3ull keeps the rounding up from wrapping for widths near the 32-bit limit.
    const std::uint64_t blocks = static_cast<std::uint64_t>((width + 3ull) / 4) * ((height + 3ull) / 4);
    if (avail < blocks * (f.block == Block::Bc1 ? 8 : 16)) return fail("truncated DDS data");
    auto img = DecodedImage::allocate(width, height, PixelLayout::Rgba8);
    if (!img) return fail(img.error());
    decode_blocks(in.data() + data, f.block, *img);
    return img;
  }

  const bool alpha = f.a.mask != 0;
  // One channel wider than 8 bits makes the whole image 16-bit: with 10-bit colour and 2-bit
  // alpha, alpha 3 becomes 65535. Absent channels count as 0 bits.
  const bool wide = std::max({f.r.bits(), f.g.bits(), f.b.bits(), f.a.bits()}) > 8;
  PixelLayout layout;
  if (f.luminance) layout = wide ? (alpha ? PixelLayout::GrayAlpha16 : PixelLayout::Gray16)
                                 : (alpha ? PixelLayout::GrayAlpha8 : PixelLayout::Gray8);
  else layout = wide ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                     : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  if (auto ok = check_allocation(width, height, layout); !ok) return fail(ok.error());
  // Rows are taken as tightly packed, from width and bit count alone.
  const std::uint64_t pitch = (static_cast<std::uint64_t>(width) * f.bits + 7) / 8;
  if (avail < pitch * height) return fail("truncated DDS data");
  auto img = DecodedImage::allocate(width, height, layout);
  if (!img) return fail(img.error());

  const std::uint32_t top = wide ? 65535 : 255;
  const std::size_t bpp = f.bits / 8;
  const std::size_t ch = channels(layout);
  const Mask* masks[3] = {&f.r, &f.g, &f.b};
  // Masks in the layout's channel order, alpha last. Each has a non-zero mask, as scaled()
  // requires: colour masks were checked in pixel_format, and alpha is added only when present.
  const Mask* used[4];
  std::size_t n = 0;
  if (f.luminance) used[n++] = &f.r;
  else for (int k = 0; k < 3; ++k) used[n++] = masks[k];
  if (alpha) used[n++] = &f.a;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = in.data() + data + y * pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      // Built byte by byte, since a 32-bit read of the last 24-bit pixel could run past the input.
      for (std::size_t k = 0; k < bpp; ++k) pixel |= static_cast<std::uint32_t>(row[x * bpp + k]) << (8 * k);
      const std::size_t base = (static_cast<std::size_t>(y) * width + x) * ch;
      for (std::size_t c = 0; c < ch; ++c) {
        const std::uint32_t v = used[c]->scaled(pixel, top);
        if (wide) {
          const std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(img->data.data() + (base + c) * 2, &s, 2);
        } else {
          img->data[base + c] = static_cast<std::uint8_t>(v);
        }
      }
    }
  }
  return img;
}

}  // namespace image::decoders
