// TIFF sources through libtiff, first directory only, read from memory. Grey, grey+alpha,
// RGB and RGBA images of 1 to 16 bits or 32-bit float keep their depth (8-bit layouts for
// up to 8 bits, 16-bit layouts for 16, float layouts for float) in strips or tiles,
// contiguous or planar; every other kind (palette, YCbCr, CMYK, Lab, ...) goes through
// libtiff's RGBA reader to Rgb8 or Rgba8. Both read rows as stored; the Orientation tag is
// applied afterwards.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"

namespace image::decoders {

namespace {

// State shared by libtiff's I/O callbacks and message handlers. open hands its address to the
// library, so it must stay in place and outlive the TIFF handle; decode_tiff declares it before
// both handles, so it is destroyed after them.
struct Source {
  Bytes bytes;
  std::uint64_t pos = 0;
  std::string error;
  // Some codecs only warn when the data runs out or breaks off, and fill the rest of the
  // strip; while pixels are read, such a warning makes the decode fail.
  bool reading = false;
  std::string data_warning;
};

// Copies what is left at pos, up to n bytes. A position at or past the end gives 0 bytes, which
// libtiff sees as a short read.
tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  if (n <= 0 || s->pos >= s->bytes.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, count);
  s->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
// The offset is unsigned and is added to the chosen base; a sum that would wrap is refused with
// -1. A position past the end is accepted, since read_proc answers it with 0 bytes.
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  else if (whence == SEEK_END) base = s->bytes.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// Returning 1 tells libtiff that the whole file is in memory, so it can take data straight from
// base instead of through read_proc. The callback type has no const, hence the cast.
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<std::uint8_t*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first message, cut to 511 characters, and drops later ones until decode_tiff clears it
// between its two passes.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  if (s->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    s->error = (module && *module) ? std::string(module) + ": " + buf : buf;
  }
  return 1;  // handled: nothing reaches the standard streams
}
// Warnings are swallowed unless reading is set. Then the first one whose text points to missing
// data is kept, and the readers test data_warning after their reads, since those calls can still
// report success.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  if (s->reading && s->data_warning.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    const std::string_view text(buf);
    if (text.find("Premature EO") != std::string_view::npos || text.find("Not enough data") != std::string_view::npos ||
        text.find("truncated") != std::string_view::npos) {
      s->data_warning = (module && *module) ? std::string(module) + ": " + buf : buf;
    }
  }
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Opens the same bytes from the start; decode_tiff calls it twice with different caps. The
// handlers set here send messages to src, and max_single_alloc limits any one allocation libtiff
// makes for this handle.
Result<TiffPtr> open(Source& src, std::uint64_t max_single_alloc) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return fail("out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(max_single_alloc));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &src);
  src.pos = 0;
  // libtiff copies the options while opening, so opts may be freed when this function returns.
  TIFF* t = TIFFClientOpenExt("memory", "r", &src, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                              unmap_proc, opts.get());
  if (!t) return fail(src.error.empty() ? "cannot read TIFF header" : src.error);
  return TiffPtr(t);
}

std::string lib_error(const Source& s, const char* fallback) { return s.error.empty() ? fallback : s.error; }

// What the direct reader handles: samples per pixel with colour channels first, then an
// optional alpha channel among the extra samples.
struct Plan {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  unsigned colour = 1;       // 1 grey, 3 RGB, 4 CMYK (read into an RGBA raster, then converted)
  int alpha = -1;            // sample index of alpha, or -1
  bool premultiplied = false;
  // Zero is white in the file; place inverts the colour samples but not alpha.
  bool min_is_white = false;
  PixelLayout layout = PixelLayout::Gray8;
};

// Decides whether the direct reader can take the image, filling the plan on the way. False sends
// the image to the RGBA reader; the plan may then be half filled, and decode_tiff uses nothing
// from it but width and height. Setting the JPEG colour mode changes the handle, so the plan holds
// for the handle it was made on.
bool direct_plan(TIFF* t, Plan& p) {
  std::uint16_t photometric = 0;
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);

  // With this mode the codec delivers interleaved RGB, so photometric is rewritten and the image
  // is planned as plain RGB. The strip and tile sizes libtiff reports can change with the mode, so
  // they must be asked for after this point.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && p.bits == 8 &&
      p.planar == PLANARCONFIG_CONTIG) {
    // libjpeg converts to RGB for us.
    if (!TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
    photometric = PHOTOMETRIC_RGB;
  }
  std::uint16_t inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) p.colour = 1;
  else if (photometric == PHOTOMETRIC_RGB) p.colour = 3;
  else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && p.bits >= 8) p.colour = 4;
  else return false;
  p.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  if (p.spp < p.colour) return false;

  const bool is_float = p.format == SAMPLEFORMAT_IEEEFP && p.bits == 32;
  // Other depths and formats, such as 12-bit integers or 16-bit float, go to the RGBA reader.
  const bool is_uint = p.format == SAMPLEFORMAT_UINT &&
                       (p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 || p.bits == 16);
  if (!is_float && !is_uint) return false;
  if (p.bits < 8 && p.planar != PLANARCONFIG_CONTIG && p.spp > 1) return false;

  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && p.spp > p.colour) {
    // Just the first extra sample is considered, and it follows the colours: index 1 for grey, 3
    // for RGB. If it is of another kind, alpha stays at -1 and place drops the sample.
    if (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA) {
      p.alpha = static_cast<int>(p.colour);
      p.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  if (p.colour == 4) {
    p.alpha = -1;  // CMYK with alpha is rare enough to leave to the RGBA reader's refusal
    if (is_float) return false;
    p.layout = p.bits == 16 ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
    return true;
  }
  const bool a = p.alpha >= 0;
  // Float grey takes an RGB layout too; place writes its value three times.
  if (is_float) p.layout = a ? PixelLayout::RgbaF32 : PixelLayout::RgbF32;
  else if (p.bits == 16) p.layout = p.colour == 1 ? (a ? PixelLayout::GrayAlpha16 : PixelLayout::Gray16)
                                                  : (a ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
  else p.layout = p.colour == 1 ? (a ? PixelLayout::GrayAlpha8 : PixelLayout::Gray8)
                                : (a ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  return true;
}

// Reads sample `i` of a packed row as an unsigned value (bits <= 16) or float bits.
std::uint32_t sample(const std::uint8_t* row, std::uint64_t i, unsigned bits) {
  // libtiff hands over 16-bit and 32-bit samples in host byte order, so memcpy is enough, and it
  // needs no alignment of the row.
  switch (bits) {
    case 8: return row[i];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + i * 2, 2);
      return v;
    }
    case 32: {
      std::uint32_t v;
      std::memcpy(&v, row + i * 4, 4);
      return v;
    }
    default: {
      // Samples are packed from the high bit down, and 1, 2 or 4 bits never straddle a byte. For 2
      // bits and i = 5, bit is 10, so byte 1 is shifted right by 8 - 2 - 2 = 4.
      const std::uint64_t bit = i * bits;
      return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
  }
}

// Places one decoded row segment (pixels x0..x0+n of row y, samples of `plane` or all
// samples when plane < 0) into the raster.
void place(const Plan& p, DecodedImage& img, const std::uint8_t* src, std::uint32_t x0, std::uint32_t y,
           std::uint32_t n, int plane) {
  const std::size_t out_ch = channels(img.layout);
  const bool grey_float = p.colour == 1 && bytes_per_sample(img.layout) == 4;
  const unsigned in_ch = plane < 0 ? p.spp : 1;
  const std::uint32_t top = p.bits == 16 ? 65535 : 255;
  // The largest value an integer sample can hold, 15 for 4 bits. The test also avoids a shift by
  // 32 for float samples, which do not use max_in.
  const std::uint32_t max_in = p.bits >= 16 ? 65535 : (1u << p.bits) - 1;
  // The common case: samples already in the raster's form, copied row by row.
  if (plane < 0 && p.bits >= 8 && !p.min_is_white && !grey_float && in_ch == out_ch &&
      (p.alpha < 0 || p.alpha == static_cast<int>(p.colour))) {
    const std::size_t bytes = static_cast<std::size_t>(n) * out_ch * (p.bits / 8);
    std::memcpy(img.data.data() + (static_cast<std::size_t>(y) * img.width + x0) * out_ch * (p.bits / 8), src, bytes);
    return;
  }
  for (std::uint32_t x = 0; x < n; ++x) {
    const std::size_t px = static_cast<std::size_t>(y) * img.width + x0 + x;
    for (unsigned s = 0; s < in_ch; ++s) {
      // In planar files the row holds one channel, whose number is plane; in contiguous ones the
      // channel is the position within the pixel. Colours keep their index, alpha moves to the
      // raster's last channel and other samples are skipped: float grey with alpha writes sample 1
      // to channel 3.
      const unsigned channel = plane < 0 ? s : static_cast<unsigned>(plane);
      int out;
      if (channel < p.colour) out = static_cast<int>(channel);
      else if (static_cast<int>(channel) == p.alpha) out = static_cast<int>(out_ch) - 1;
      else continue;
      const std::uint32_t v = sample(src, static_cast<std::uint64_t>(x) * in_ch + s, p.bits);
      const bool is_colour = channel < p.colour;
      if (p.bits == 32) {
        float f;
        std::memcpy(&f, &v, 4);
        if (is_colour && p.min_is_white) f = 1.0f - f;
        const int copies = (grey_float && is_colour) ? 3 : 1;
        for (int k = 0; k < copies; ++k) std::memcpy(img.data.data() + (px * out_ch + out + k) * 4, &f, 4);
      } else {
        // The inversion comes before widening, in the file's own range: a 4-bit 3 becomes 15 - 3 =
        // 12, then 12 * 255 / 15 = 204. The widening is exact, since 255 is a multiple of 1, 3 and
        // 15.
        std::uint32_t u = (is_colour && p.min_is_white) ? max_in - v : v;
        if (p.bits < 8) u = u * 255 / max_in;
        if (top == 65535) {
          const std::uint16_t w = static_cast<std::uint16_t>(u);
          std::memcpy(img.data.data() + (px * out_ch + out) * 2, &w, 2);
        } else {
          img.data[px * out_ch + out] = static_cast<std::uint8_t>(u);
        }
      }
    }
  }
}

// Undoes associated (premultiplied) alpha.
void unpremultiply(DecodedImage& img) {
  // Alpha is taken to be the last channel, so the layout must be one that has alpha.
  const std::size_t ch = channels(img.layout), bps = bytes_per_sample(img.layout), n = img.pixel_count();
  std::uint8_t* d = img.data.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* px = d + i * ch * bps;
    if (bps == 1) {
      const unsigned a = px[ch - 1];
      // Alpha 0 would divide by zero, and full alpha changes nothing.
      if (a == 0 || a == 255) continue;
      // Adding a / 2 rounds to nearest: alpha 128 and colour 64 give 16384 / 128 = 128. A colour
      // above its alpha would pass 255, so the result is capped.
      for (std::size_t c = 0; c + 1 < ch; ++c) px[c] = static_cast<std::uint8_t>(std::min(255u, (px[c] * 255u + a / 2) / a));
    } else if (bps == 2) {
      std::uint16_t v[4];
      std::memcpy(v, px, ch * 2);
      const std::uint32_t a = v[ch - 1];
      if (a == 0 || a == 65535) continue;
      // The largest sum, 65535 * 65535 + 32767, still fits in 32 bits.
      for (std::size_t c = 0; c + 1 < ch; ++c) v[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, (v[c] * 65535u + a / 2) / a));
      std::memcpy(px, v, ch * 2);
    } else {
      float v[4];
      std::memcpy(v, px, ch * 4);
      const float a = v[ch - 1];
      // Written as a negation so that a NaN alpha is skipped along with zero and negative ones.
      // The quotient is not capped, so float colours above 1 survive.
      if (!(a > 0.0f)) continue;
      for (std::size_t c = 0; c + 1 < ch; ++c) v[c] /= a;
      std::memcpy(px, v, ch * 4);
    }
  }
}

// Turns C, M, Y, K samples (held in an RGBA raster) into sRGB through the file's profile;
// without one (or with one lcms2 refuses), naively.
void cmyk_to_rgb(DecodedImage& img, std::span<const std::uint8_t> icc) {
  const std::size_t n = img.pixel_count();
  const bool deep = img.layout == PixelLayout::Rgba16;
  if (!icc.empty()) {
    if (auto t = colour::CmykToSrgb::make(icc, false, deep)) {
      // Each pixel's 3 outputs fit in the space of its 4 inputs already read.
      const std::size_t bps = deep ? 2 : 1;
      std::uint8_t* d = img.data.data();
      constexpr std::size_t kRun = 4096;
      for (std::size_t i = 0; i < n; i += kRun) {
        const std::size_t m = std::min(kRun, n - i);
        // Output goes here first because a run's destination can overlap its source. 8 bytes per
        // pixel cover the 6 that three 16-bit samples need.
        std::uint8_t tmp[kRun * 8];
        t->run(d + i * 4 * bps, tmp, m);
        // Packs the results towards the front: after the first run of 8-bit data 12288 bytes are
        // written, and the next input starts at 16384.
        std::memcpy(d + i * 3 * bps, tmp, m * 3 * bps);
      }
      img.layout = deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
      img.data.resize(n * 3 * bps);
      img.data.shrink_to_fit();
      return;
    } else {
      // A refused profile is not an error: control falls through to the plain formula below.
      colour::note_ignored(t.error());
    }
  }
  if (img.layout == PixelLayout::Rgba16) {
    std::uint16_t* d = reinterpret_cast<std::uint16_t*>(img.data.data());
    for (std::size_t i = 0; i < n; ++i) {
      // Each colour is (max - ink) * (max - K) / max, and the product of two 16-bit values fits in
      // 32 bits. Three samples are written for every four read, so the output stays behind the
      // unread input.
      const std::uint32_t k = 65535u - d[i * 4 + 3];
      for (int c = 0; c < 3; ++c) d[i * 3 + c] = static_cast<std::uint16_t>((65535u - d[i * 4 + c]) * k / 65535u);
    }
    img.layout = PixelLayout::Rgb16;
    img.data.resize(n * 6);
  } else {
    std::uint8_t* d = img.data.data();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned k = 255u - d[i * 4 + 3];
      // With C = 51 and K = 51 this gives 204 * 204 / 255 = 163.
      for (int c = 0; c < 3; ++c) d[i * 3 + c] = static_cast<std::uint8_t>((255u - d[i * 4 + c]) * k / 255u);
    }
    img.layout = PixelLayout::Rgb8;
    img.data.resize(n * 3);
  }
  img.data.shrink_to_fit();
}

Result<DecodedImage> read_direct(TIFF* t, Source& src, const Plan& p, std::span<const std::uint8_t> icc) {
  auto img = DecodedImage::allocate(p.width, p.height, p.layout);
  if (!img) return fail(img.error());
  // Separate planes are read one channel at a time and place gets the plane number. A planar file
  // with a single sample is handled as contiguous.
  const unsigned planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
  const unsigned samples_in_buffer = planes > 1 ? 1 : p.spp;
  std::vector<std::uint8_t> buf;
  if (TIFFIsTiled(t)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tile_size = TIFFTileSize(t);
    if (tw == 0 || th == 0 || tile_size <= 0) return fail(lib_error(src, "bad TIFF tile size"));
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(tw) * samples_in_buffer * p.bits + 7) / 8;
    // place steps through buf by row_bytes, so th rows of that length must fit in the tile size
    // libtiff reports; otherwise it would read past the buffer.
    if (row_bytes * th > static_cast<std::uint64_t>(tile_size)) return fail("bad TIFF tile size");
    buf.resize(static_cast<std::size_t>(tile_size));
    for (unsigned plane = 0; plane < planes; ++plane) {
      // The counters are 64-bit, so adding a tile size near 2^32 cannot wrap and restart the loop.
      for (std::uint64_t ty = 0; ty < p.height; ty += th) {
        for (std::uint64_t tx = 0; tx < p.width; tx += tw) {
          const ttile_t index = TIFFComputeTile(t, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                                                static_cast<std::uint16_t>(plane));
          if (TIFFReadEncodedTile(t, index, buf.data(), tile_size) < 0) {
            return fail(lib_error(src, "corrupt TIFF tile"));
          }
          if (!src.data_warning.empty()) return fail(src.data_warning);
          // Edge tiles are stored at full size and their padding is left out. With a width of 100
          // and tiles of 64, the second column places 36 pixels per row, still stepping by the
          // full row_bytes.
          const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(tw, p.width - tx));
          for (std::uint64_t y = 0; y < th && ty + y < p.height; ++y) {
            place(p, *img, buf.data() + y * row_bytes, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty + y),
                  n, planes > 1 ? static_cast<int>(plane) : -1);
          }
        }
      }
    }
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // Without the tag libtiff gives 2^32 - 1, meaning one strip for the whole image; the clamp
    // brings that down to the height, so the buffer covers no more rows than exist.
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, p.height);
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(p.width) * samples_in_buffer * p.bits + 7) / 8;
    const std::uint64_t strip_bytes = row_bytes * rows_per_strip;
    buf.resize(static_cast<std::size_t>(strip_bytes));
    // Rounds up: 100 rows in strips of 32 make 99 / 32 + 1 = 4 strips, the last with 4 rows.
    const std::uint32_t strips = (p.height - 1) / rows_per_strip + 1;
    for (unsigned plane = 0; plane < planes; ++plane) {
      for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t y0 = s * rows_per_strip;
        const std::uint32_t rows = std::min(rows_per_strip, p.height - y0);
        const tstrip_t index = TIFFComputeStrip(t, y0, static_cast<std::uint16_t>(plane));
        const tmsize_t want = static_cast<tmsize_t>(row_bytes * rows);
        const tmsize_t got = TIFFReadEncodedStrip(t, index, buf.data(), want);
        // Covers the -1 of a failed read as well as a short strip, which would leave old bytes of
        // buf in the image.
        if (got < want) return fail(lib_error(src, "corrupt TIFF strip"));
        if (!src.data_warning.empty()) return fail(src.data_warning);
        for (std::uint32_t y = 0; y < rows; ++y) {
          place(p, *img, buf.data() + y * row_bytes, 0, y0 + y, p.width, planes > 1 ? static_cast<int>(plane) : -1);
        }
      }
    }
  }
  if (p.premultiplied) unpremultiply(*img);
  if (p.colour == 4) cmyk_to_rgb(*img, icc);
  return img;
}

Result<DecodedImage> read_rgba(TIFF* t, Source& src, std::uint32_t width, std::uint32_t height) {
  char message[1024] = {0};
  if (!TIFFRGBAImageOK(t, message)) return fail(std::string("unsupported TIFF image: ") + message);
  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, t, 0, message)) return fail(std::string("unsupported TIFF image: ") + message);
  // Declared after TIFFRGBAImageBegin has succeeded, so each return from here on releases what it
  // set up.
  struct End {
    TIFFRGBAImage* r;
    ~End() { TIFFRGBAImageEnd(r); }
  } end{&rgba};
  // Stored row order, as for the direct reader: orientation is not applied.
  rgba.req_orientation = rgba.orientation;
  auto img = DecodedImage::allocate(width, height, PixelLayout::Rgba8);
  if (!img) return fail(img.error());
  auto* raster = reinterpret_cast<std::uint32_t*>(img->data.data());
  if (!TIFFRGBAImageGet(&rgba, raster, width, height)) return fail(lib_error(src, "corrupt TIFF image data"));
  if (!src.data_warning.empty()) return fail(src.data_warning);
  const bool alpha = rgba.alpha != 0;
  const std::size_t n = img->pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, img->data.data() + i * 4, 4);
    // libtiff packs a pixel into a 32-bit integer; the macros shift it apart, giving R, G, B, A
    // byte order whatever the host's own order is.
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(TIFFGetR(v)), static_cast<std::uint8_t>(TIFFGetG(v)),
                                static_cast<std::uint8_t>(TIFFGetB(v)), static_cast<std::uint8_t>(TIFFGetA(v))};
    // Without alpha, pixels are packed to 3 bytes in the same buffer. Going upwards never
    // overwrites an unread pixel: pixel 5 is read from byte 20 and written at byte 15.
    std::memcpy(img->data.data() + (alpha ? i * 4 : i * 3), px, alpha ? 4 : 3);
  }
  if (alpha) {
    // The RGBA reader premultiplies; give the encoders straight alpha.
    unpremultiply(*img);
  } else {
    img->data.resize(n * 3);
    img->data.shrink_to_fit();
    img->layout = PixelLayout::Rgb8;
  }
  return img;
}

// These handlers are process-wide, so they are set once even when decodes run in parallel.
// Messages still reach on_error and on_warning, which are set per handle.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

}  // namespace

Result<DecodedImage> decode_tiff(Bytes in) {
  silence_global_handlers();
  Source src{in};
  // First pass: the directory alone, to learn what the image needs.
  auto first = open(src, kAllocationLimit / 2);
  if (!first) return fail(first.error());
  TIFF* t = first->get();
  Plan p;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height)) {
    return fail("TIFF directory lacks the image size");
  }
  const bool direct = direct_plan(t, p);
  const PixelLayout layout = direct ? p.layout : PixelLayout::Rgba8;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
  // libtiff's own buffers: the strip or tile it decodes into (our copy for the direct
  // reader, its own for the RGBA reader), a second one for codecs that stage data, and
  // the strip offset and byte count tables.
  const std::uint64_t chunk = static_cast<std::uint64_t>(std::max<tmsize_t>(
      0, TIFFIsTiled(t) ? TIFFTileSize(t) : TIFFStripSize(t)));
  // Each strip or tile counts 8 bytes for its offset and 8 for its byte count.
  const std::uint64_t tables = static_cast<std::uint64_t>(TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) * 16;
  const std::uint64_t work = 2 * chunk + tables + (1u << 20);
  if (auto ok = check_allocation(p.width, p.height, layout, work); !ok) return fail(ok.error());

  // Second pass with no single allocation allowed beyond what is left of the budget once
  // the raster exists.
  const std::uint64_t raster = static_cast<std::uint64_t>(p.width) * p.height * bytes_per_pixel(layout);
  // The first handle is closed before the second opens, so their buffers do not add up. The old t
  // must not be used until it is set again below, and clearing the error keeps first-pass messages
  // out of later reports.
  first->reset();
  src.error.clear();
  auto second = open(src, std::max<std::uint64_t>(kAllocationLimit - raster, 1u << 20));
  if (!second) return fail(second.error());
  t = second->get();
  // Set after the open, so warnings raised while opening do not fail the decode.
  src.reading = true;
  colour::SourceColour colour;
  {
    std::uint32_t icc_size = 0;
    const std::uint8_t* icc = nullptr;
    // The profile's bytes belong to the handle, which is closed before convert_to_srgb runs, so
    // they are copied.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) colour.icc.assign(icc, icc + icc_size);
  }
  Result<DecodedImage> img = fail("");
  if (direct) {
    // The plan is made anew because the JPEG colour mode set in the first pass went away with the
    // first handle.
    Plan again;
    again.width = p.width;
    again.height = p.height;
    if (!direct_plan(t, again)) return fail("TIFF directory changed between reads");
    img = read_direct(t, src, again, colour.icc);
    // The samples are already converted to RGB, so the CMYK profile must not reach
    // convert_to_srgb.
    if (img && again.colour == 4) colour.icc.clear();  // used above
  } else {
    img = read_rgba(t, src, p.width, p.height);
  }
  if (!img) return img;
  second->reset();  // libtiff's buffers go before a turn needs its second raster
  colour::convert_to_srgb(*img, colour);
  if (auto ok = apply_orientation(*img, orientation); !ok) return fail(ok.error());
  return img;
}

}  // namespace image::decoders
