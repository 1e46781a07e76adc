// PNM sources, P1 to P7: ASCII and binary bitmaps, greymaps and pixmaps, and PAM with
// its tuple types. Maxval up to 255 gives 8-bit layouts, above it 16-bit; samples are
// scaled to the full range of the layout. Bitmaps (P1, P4) give Gray8 with black as 0.
#include <charconv>
#include <cstring>
#include <string_view>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"

namespace image::decoders {

namespace {

// Filled by read_header, then read by decode_pnm. P1 and P4 headers carry no maxval, so they keep
// the default of 1 and get an 8-bit layout.
struct Header {
  char kind = 0;  // '1'..'7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maxval = 1;
  std::uint32_t depth = 1;  // samples per pixel
  PixelLayout layout = PixelLayout::Gray8;
  std::size_t data = 0;  // offset of the first sample
};

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Walks the input by position, for text headers and for ASCII samples alike. The scanning loops
// stop at in_.size(), so a file that ends early becomes an error from number or at_end.
class Cursor {
 public:
  explicit Cursor(Bytes in, std::size_t pos) : in_(in), pos_(pos) {}

  // Skips whitespace and comments (from '#' to the end of the line).
  void skip_blank() {
    while (pos_ < in_.size()) {
      if (is_space(in_[pos_])) {
        ++pos_;
      } else if (in_[pos_] == '#') {
        while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  // A decimal number below 2^32; `digits` of 0 means as many as there are.
  Result<std::uint32_t> number(std::size_t digits = 0) {
    skip_blank();
    std::uint64_t v = 0;
    std::size_t n = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9' && (digits == 0 || n < digits)) {
      v = v * 10 + (in_[pos_] - '0');
      // Tested after every digit, so v is below 2^32 before the next multiplication and the 64-bit
      // product cannot wrap, however long the digit string is.
      if (v > 0xFFFFFFFFu) return fail("number too large in PNM file");
      ++pos_;
      ++n;
    }
    if (n == 0) return fail(pos_ >= in_.size() ? "truncated PNM data" : "expected a number in PNM file");
    return static_cast<std::uint32_t>(v);
  }

  // The rest of the current line, without the line end.
  std::string_view line() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != '\n') ++pos_;
    // The view points at in_'s bytes and owns no copy, so it must not outlive them.
    std::string_view s(reinterpret_cast<const char*>(in_.data()) + start, pos_ - start);
    // Stepping past the newline matters to read_pam_header: after the ENDHDR line the position is
    // already that of the first sample.
    if (pos_ < in_.size()) ++pos_;
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

  bool at_end() const { return pos_ >= in_.size(); }
  std::size_t pos() const { return pos_; }
  void advance() { ++pos_; }
  // No bounds check: the caller must have seen at_end return false, as read_header does.
  std::uint8_t peek() const { return in_[pos_]; }

 private:
  Bytes in_;
  std::size_t pos_;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

// The whole value has to be one unsigned decimal number. An empty value, a sign or a number past
// 2^32 - 1 fails through ec; "12x" fails because end stops short of the value's end.
Result<std::uint32_t> parse_value(std::string_view v) {
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size()) return fail("bad number in PAM header: " + std::string(v));
  return out;
}

// Takes keyword lines in any order until ENDHDR. A repeated WIDTH, HEIGHT, DEPTH or MAXVAL
// replaces the earlier one, while repeated TUPLTYPE lines are joined with a space.
Status read_pam_header(Cursor& c, Header& h) {
  bool have_w = false, have_h = false, have_d = false, have_m = false;
  std::string tuple;
  for (;;) {
    if (c.at_end()) return fail("PAM header has no ENDHDR");
    std::string_view line = trim(c.line());
    if (line.empty() || line.front() == '#') continue;
    const std::size_t sp = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, sp);
    const std::string_view value = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp));
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      if (!tuple.empty()) tuple += ' ';
      tuple += value;
      continue;
    }
    // This runs before the key is checked, so an unknown key with a text value is reported as a
    // bad number.
    auto v = parse_value(value);
    if (!v) return fail(v.error());
    if (key == "WIDTH") h.width = *v, have_w = true;
    else if (key == "HEIGHT") h.height = *v, have_h = true;
    else if (key == "DEPTH") h.depth = *v, have_d = true;
    else if (key == "MAXVAL") h.maxval = *v, have_m = true;
    else return fail("unknown PAM header line: " + std::string(key));
  }
  // The flags are needed because the Header defaults could pass for real values: a missing DEPTH
  // would read as 1.
  if (!have_w || !have_h || !have_d || !have_m) return fail("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
  if (h.depth < 1 || h.depth > 4) return fail("unsupported PAM depth " + std::to_string(h.depth));
  // A tuple type we do not know (CMYK, say) would be misread as grey or RGB.
  struct Known {
    std::string_view name;
    std::uint32_t depth;
  };
  static constexpr Known kKnown[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3},
                                     {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
  // A header without a tuple type is accepted, and depth alone then picks the layout. If one is
  // given, name and depth must match: RGB with depth 4 is refused.
  if (!tuple.empty()) {
    bool ok = false;
    for (const auto& k : kKnown) ok = ok || (tuple == k.name && h.depth == k.depth);
    if (!ok) return fail("unsupported PAM tuple type " + tuple + " of depth " + std::to_string(h.depth));
  }
  h.data = c.pos();
  return {};
}

Result<Header> read_header(Bytes in) {
  Header h;
  if (in.size() < 2 || in[0] != 'P' || in[1] < '1' || in[1] > '7') return fail("not a PNM file");
  h.kind = static_cast<char>(in[1]);
  Cursor c(in, 2);
  if (h.kind == '7') {
    c.line();  // the rest of the magic line
    if (auto ok = read_pam_header(c, h); !ok) return fail(ok.error());
  } else {
    auto w = c.number();
    if (!w) return fail(w.error());
    auto ht = c.number();
    if (!ht) return fail(ht.error());
    h.width = *w;
    h.height = *ht;
    if (h.kind != '1' && h.kind != '4') {
      auto m = c.number();
      if (!m) return fail(m.error());
      h.maxval = *m;
    }
    h.depth = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    // Binary data starts after exactly one whitespace character.
    if (h.kind >= '4') {
      if (c.at_end() || !is_space(c.peek())) return fail("truncated PNM header");
      c.advance();
    }
    // For the ASCII kinds this is just behind the last header digit; number skips the whitespace
    // before the first sample later.
    h.data = c.pos();
  }
  if (h.maxval < 1 || h.maxval > 65535) return fail("PNM maxval " + std::to_string(h.maxval) + " is out of range");
  const bool wide = h.maxval > 255;
  static constexpr PixelLayout kNarrow[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8, PixelLayout::Rgb8,
                                            PixelLayout::Rgba8};
  static constexpr PixelLayout kWide[] = {PixelLayout::Gray16, PixelLayout::GrayAlpha16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
  // Depth is 1 to 4 on both header paths, so depth - 1 is a valid index: depth 2 with maxval 1000
  // gives GrayAlpha16.
  h.layout = (wide ? kWide : kNarrow)[h.depth - 1];
  return h;
}

// Scales a sample from 0..maxval to the layout's full range (values above maxval clamp).
struct Scaler {
  std::uint32_t maxval;
  std::uint32_t top;  // 255 or 65535
  std::uint32_t operator()(std::uint32_t v) const {
    if (v >= maxval) return top;
    if (maxval == top) return v;
    // Adding maxval / 2 rounds to nearest: with maxval 15 and top 255, 7 gives (1785 + 7) / 15 =
    // 119.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * top + maxval / 2) / maxval);
  }
};

// The index counts samples, not pixels or bytes. 16-bit samples are written in host byte order.
void store(DecodedImage& img, std::uint64_t i, std::uint32_t v) {
  if (bytes_per_sample(img.layout) == 1) {
    img.data[i] = static_cast<std::uint8_t>(v);
  } else {
    const std::uint16_t s = static_cast<std::uint16_t>(v);
    std::memcpy(img.data.data() + i * 2, &s, 2);
  }
}

}  // namespace

Result<DecodedImage> decode_pnm(Bytes in) {
  auto hdr = read_header(in);
  if (!hdr) return fail(hdr.error());
  const Header& h = *hdr;
  if (auto ok = check_allocation(h.width, h.height, h.layout); !ok) return fail(ok.error());

  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * h.height;
  const std::uint64_t samples = pixels * h.depth;
  const std::uint64_t avail = in.size() - h.data;
  const bool bitmap = h.kind == '1' || h.kind == '4';
  const bool ascii = h.kind <= '3';
  // The fewest bytes that can hold the samples; refused before the raster exists.
  std::uint64_t need = 0;
  // P4 pads each row to a whole byte, so a width of 10 takes 2 bytes per row. P1 needs one digit
  // per sample; the other ASCII kinds need a digit and a separator, except after the last, so 4
  // samples take at least 7 bytes. For ASCII this is a lower bound, and number still reports a
  // later shortfall.
  if (h.kind == '4') need = (static_cast<std::uint64_t>(h.width) + 7) / 8 * h.height;
  else if (h.kind == '1') need = samples;
  else if (ascii) need = samples * 2 - 1;
  else need = samples * (h.maxval > 255 ? 2 : 1);
  if (avail < need) return fail("truncated PNM data");

  auto img = DecodedImage::allocate(h.width, h.height, h.layout);
  if (!img) return fail(img.error());
  const Scaler scale{h.maxval, h.maxval > 255 ? 65535u : 255u};
  const std::uint8_t* p = in.data() + h.data;

  if (h.kind == '4') {
    const std::size_t stride = (h.width + 7) / 8;
    for (std::uint32_t y = 0; y < h.height; ++y) {
      for (std::uint32_t x = 0; x < h.width; ++x) {
        // The leftmost pixel is the high bit: x = 10 reads byte 1 of the row, shifted right by 5.
        const bool black = (p[y * stride + x / 8] >> (7 - x % 8)) & 1;
        img->data[static_cast<std::size_t>(y) * h.width + x] = black ? 0 : 255;
      }
    }
  } else if (ascii) {
    Cursor c(in, h.data);
    for (std::uint64_t i = 0; i < samples; ++i) {
      // P1 digits may run together ("0110"), so each sample is a single digit.
      auto v = c.number(bitmap ? 1 : 0);
      if (!v) return fail(v.error());
      // A 1 means black in P1, the reverse of Gray8 brightness, so bitmaps bypass scale.
      if (bitmap) store(*img, i, *v ? 0 : 255);
      else store(*img, i, scale(*v));
    }
  } else if (h.maxval > 255) {
    for (std::uint64_t i = 0; i < samples; ++i) store(*img, i, scale(bytes::be16(p + i * 2)));
  } else {
    for (std::uint64_t i = 0; i < samples; ++i) store(*img, i, scale(p[i]));
  }
  return img;
}

}  // namespace image::decoders
