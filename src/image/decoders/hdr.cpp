// Radiance HDR sources: RGBE pixels in flat, old run-length and new run-length
// scanlines, rows stored top-down (-Y) or bottom-up (+Y), columns left-right (+X) or
// mirrored (-X). Always RgbF32.
#include <cmath>
#include <cstring>
#include <string_view>

#include "image/decoders/decoders.hpp"

namespace image::decoders {

namespace {

// `data` is the offset just past the resolution line, where the first scanline begins; the two
// flags tell decode_hdr how to turn stored order into top-down, left-to-right order.
struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bottom_up = false;
  bool mirrored = false;
  std::size_t data = 0;
};

class Lines {
 public:
  // The views handed out by next() point into these bytes, so they stay valid only as long as the
  // input does.
  explicit Lines(Bytes in) : in_(in) {}
  // The next line without its '\n'; false at the end of the data.
  bool next(std::string_view& out) {
    if (pos_ >= in_.size()) return false;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != '\n') ++pos_;
    out = std::string_view(reinterpret_cast<const char*>(in_.data()) + start, pos_ - start);
    // Steps over the '\n', so that after the resolution line pos() is the first pixel byte. A last
    // line without '\n' is still returned and leaves pos_ at the size, never beyond it.
    if (pos_ < in_.size()) ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }

 private:
  Bytes in_;
  std::size_t pos_ = 0;
};

// Consumes one sign, axis and number from the front of `s`, so a second call goes on with the
// other axis: "-Y 512 +X 768" gives '-', 'Y', 512 and leaves " +X 768".
bool parse_dim(std::string_view& s, char& sign, char& axis, std::uint32_t& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-') || (s[1] != 'X' && s[1] != 'Y')) return false;
  sign = s[0];
  axis = s[1];
  s.remove_prefix(2);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::uint64_t v = 0;
  std::size_t n = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    v = v * 10 + (s.front() - '0');
    // Checked after every digit, so `v` is below 2^32 before each multiplication and cannot wrap
    // in 64 bits.
    if (v > 0xFFFFFFFFu) return false;
    s.remove_prefix(1);
    ++n;
  }
  value = static_cast<std::uint32_t>(v);
  return n > 0;
}

Result<Header> read_header(Bytes in) {
  Lines lines(in);
  std::string_view line;
  if (!lines.next(line) || !(line.starts_with("#?RADIANCE") || line.starts_with("#?RGBE"))) {
    return fail("not a Radiance HDR file");
  }
  for (;;) {
    if (!lines.next(line)) return fail("truncated Radiance HDR header");
    // A blank line ends the variables, with "\r" covering CRLF files; the resolution line must
    // follow directly. Variables other than FORMAT are skipped, and a missing FORMAT is accepted.
    if (line.empty() || line == "\r") break;
    if (line.starts_with("FORMAT=")) {
      const std::string_view f = line.substr(7);
      if (!f.starts_with("32-bit_rle_rgbe")) return fail("unsupported Radiance HDR format " + std::string(f));
    }
  }
  if (!lines.next(line)) return fail("truncated Radiance HDR header");
  Header h;
  char s1, a1, s2, a2;
  std::uint32_t v1, v2;
  std::string_view rest = line;
  // Rows must be the outer axis: files that name X first store columns one after another and are
  // refused.
  if (!parse_dim(rest, s1, a1, v1) || !parse_dim(rest, s2, a2, v2) || a1 != 'Y' || a2 != 'X') {
    return fail("unsupported Radiance HDR resolution line");
  }
  h.height = v1;
  h.width = v2;
  h.bottom_up = s1 == '+';
  h.mirrored = s2 == '-';
  h.data = lines.pos();
  return h;
}

// Reads one scanline of RGBE quadruples into `out` (width * 4 bytes); returns the new
// position or an error.
Result<std::size_t> read_scanline(Bytes in, std::size_t pos, std::uint32_t width, std::uint8_t* out) {
  // `pos` must not exceed the size, or the unsigned `size - pos` checks below would wrap.
  const std::size_t size = in.size();
  auto truncated = [] { return fail("truncated Radiance HDR data"); };
  // New run-length scanlines hold their length in 15 bits, so other widths go straight to the flat
  // reader. A width of 768 is announced by the bytes 2, 2, 3, 0.
  const bool rle_width = width >= 8 && width <= 0x7FFF;
  if (rle_width && size - pos >= 4 && in[pos] == 2 && in[pos + 1] == 2 && !(in[pos + 2] & 0x80)) {
    if (((static_cast<std::uint32_t>(in[pos + 2]) << 8) | in[pos + 3]) != width) {
      return fail("Radiance HDR scanline length does not match the width");
    }
    pos += 4;
    // The four components are stored one after another, each for the whole scanline, and are
    // interleaved here into RGBE quadruples.
    for (int c = 0; c < 4; ++c) {
      std::uint32_t x = 0;
      while (x < width) {
        if (pos >= size) return truncated();
        std::uint32_t count = in[pos++];
        // Above 128 is a run, up to 128 a literal stretch: 131 repeats the next byte 3 times,
        // while 3 copies the next 3 bytes.
        if (count > 128) {
          count -= 128;
          if (count > width - x) return fail("Radiance HDR run overflows the scanline");
          if (pos >= size) return truncated();
          const std::uint8_t v = in[pos++];
          for (std::uint32_t i = 0; i < count; ++i) out[(x + i) * 4 + c] = v;
        } else {
          if (count == 0 || count > width - x) return fail("bad Radiance HDR run length");
          if (size - pos < count) return truncated();
          for (std::uint32_t i = 0; i < count; ++i) out[(x + i) * 4 + c] = in[pos + i];
          pos += count;
        }
        x += count;
      }
    }
    return pos;
  }
  // Flat pixels, where (1, 1, 1, n) repeats the previous pixel n times, shifted by 8 bits
  // more for each repeat marker in a row.
  std::uint32_t x = 0;
  unsigned shift = 0;
  while (x < width) {
    if (size - pos < 4) return truncated();
    const std::uint8_t* p = in.data() + pos;
    pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      // At x == 0 the copy below would read from before `out`; a repeat cannot reach back into the
      // previous scanline.
      if (x == 0) return fail("Radiance HDR repeat before the first pixel");
      if (shift > 24) return fail("Radiance HDR run overflows the scanline");
      const std::uint64_t count = static_cast<std::uint64_t>(p[3]) << shift;
      // Compared before any copy, which keeps the writes inside `out` and the narrowing to 32 bits
      // lossless.
      if (count > width - x) return fail("Radiance HDR run overflows the scanline");
      for (std::uint64_t i = 0; i < count; ++i) std::memcpy(out + (x + i) * 4, out + (x - 1) * 4, 4);
      x += static_cast<std::uint32_t>(count);
      // Markers in a row form one count, low byte first: n = 2 and then n = 1 repeat the pixel 2 +
      // 256 times. A fifth marker in a row is refused above.
      shift += 8;
    } else {
      std::memcpy(out + x * 4, p, 4);
      ++x;
      shift = 0;
    }
  }
  return pos;
}

// 136 is the exponent bias of 128 plus 8 bits for the mantissa's fraction, and 0.5 takes the
// middle of the mantissa's step: mantissa 128 with exponent 129 gives 128.5 / 128 = 1.00390625.
// Exponent 0 means black whatever the mantissa.
float component(std::uint8_t mantissa, std::uint8_t exponent) {
  if (exponent == 0) return 0.0f;
  return static_cast<float>((mantissa + 0.5) * std::ldexp(1.0, exponent - 136));
}

}  // namespace

Result<DecodedImage> decode_hdr(Bytes in) {
  auto hdr = read_header(in);
  if (!hdr) return fail(hdr.error());
  const Header& h = *hdr;
  // Widened before multiplying, as width * 4 can exceed 32 bits. The scanline buffer exists beside
  // the raster, so it is passed to the allocation check too.
  const std::uint64_t line_bytes = static_cast<std::uint64_t>(h.width) * 4;
  if (auto ok = check_allocation(h.width, h.height, PixelLayout::RgbF32, line_bytes); !ok) return fail(ok.error());
  // Even run-length data needs a few bytes per scanline.
  if (in.size() - h.data < static_cast<std::uint64_t>(h.height) * 4) return fail("truncated Radiance HDR data");

  auto img = DecodedImage::allocate(h.width, h.height, PixelLayout::RgbF32);
  if (!img) return fail(img.error());
  std::vector<std::uint8_t> rgbe(line_bytes);
  std::size_t pos = h.data;
  const std::size_t row_bytes = img->row_bytes();
  for (std::uint32_t line = 0; line < h.height; ++line) {
    // Scanlines have no index: where one ends is known only after decoding it, so they are read
    // strictly in file order and `pos` carries over.
    auto next = read_scanline(in, pos, h.width, rgbe.data());
    if (!next) return fail(next.error());
    pos = *next;
    // With height 4 and bottom-up storage, the first scanline read lands in row 3.
    const std::uint32_t y = h.bottom_up ? h.height - 1 - line : line;
    float* row = reinterpret_cast<float*>(img->data.data() + y * row_bytes);
    for (std::uint32_t x = 0; x < h.width; ++x) {
      const std::uint8_t* p = rgbe.data() + x * 4;
      // Mirroring moves whole pixels, three floats each: at width 4, stored pixel 0 goes to pixel
      // 3, float offset 9.
      float* o = row + (h.mirrored ? h.width - 1 - x : x) * 3;
      for (int c = 0; c < 3; ++c) o[c] = component(p[c], p[3]);
    }
  }
  return img;
}

}  // namespace image::decoders
