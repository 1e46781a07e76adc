#pragma once
// Checks shared by the PNG output tests: decode with libspng (our decoder) and with
// ImageMagick, and compare pixels as 16-bit RGBA, where fully transparent pixels match
// whatever their colour.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace png_check {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> rgba;
};

inline Pixels decode_spng(const fixtures::Bytes& png) {
  Pixels out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  int e = spng_set_png_buffer(ctx, png.data(), png.size());
  if (!e) e = spng_get_ihdr(ctx, &ihdr);
  if (!e) e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size);
  std::vector<std::uint16_t> rgba(size / 2);
  if (!e) e = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS);
  spng_ctx_free(ctx);
  if (e) {
    ADD_FAILURE() << "libspng: " << spng_strerror(e);
    return out;
  }
  return {ihdr.width, ihdr.height, std::move(rgba)};
}

// ImageMagick's own PNG reader; the output must also pass pngcheck.
inline std::optional<Pixels> decode_imagemagick(const fixtures::Bytes& png, std::uint32_t width, std::uint32_t height) {
  fixtures::ScratchDir dir;
  const std::string path = dir.write("in.png", png);
  if (std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()) != 0) {
    ADD_FAILURE() << "pngcheck refuses the file";
    return std::nullopt;
  }
  const std::string cmd = "convert 'png:" + path + "' -depth 16 -endian MSB rgba:- 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::uint8_t> raw;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) raw.insert(raw.end(), buf, buf + n);
  pclose(p);
  Pixels out{width, height, std::vector<std::uint16_t>(raw.size() / 2)};
  for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = static_cast<std::uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
  return out;
}

// Reports the first differing pixel; colours of pixels transparent in both are ignored.
inline ::testing::AssertionResult same_pixels(const Pixels& expected, const Pixels& actual) {
  if (expected.width != actual.width || expected.height != actual.height || expected.rgba.size() != actual.rgba.size()) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << " ("
                                         << actual.rgba.size() << " samples), expected " << expected.width << "x"
                                         << expected.height << " (" << expected.rgba.size() << ")";
  }
  for (std::size_t i = 0; i < expected.rgba.size(); i += 4) {
    const bool both_clear = expected.rgba[i + 3] == 0 && actual.rgba[i + 3] == 0;
    for (std::size_t c = 0; c < 4 && !both_clear; ++c) {
      if (expected.rgba[i + c] != actual.rgba[i + c]) {
        return ::testing::AssertionFailure()
               << "pixel " << i / 4 << " channel " << c << ": " << actual.rgba[i + c] << ", expected " << expected.rgba[i + c];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The optimised file shows exactly the pixels of the plain one, to both decoders.
inline void expect_same_image(const fixtures::Bytes& plain, const fixtures::Bytes& optimised) {
  const Pixels want = decode_spng(plain);
  EXPECT_TRUE(same_pixels(want, decode_spng(optimised))) << "libspng";
  if (auto im = decode_imagemagick(optimised, want.width, want.height)) {
    EXPECT_TRUE(same_pixels(want, *im)) << "ImageMagick";
  }
}

// Header fields straight from the bytes.
inline int color_type(const fixtures::Bytes& png) { return png.size() > 25 ? png[25] : -1; }
inline int bit_depth(const fixtures::Bytes& png) { return png.size() > 24 ? png[24] : -1; }

// Length of the first chunk of that type, or -1.
inline long chunk_length(const fixtures::Bytes& png, const char* type) {
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::size_t len = std::size_t{png[pos]} << 24 | std::size_t{png[pos + 1]} << 16 | std::size_t{png[pos + 2]} << 8 | png[pos + 3];
    if (std::string(png.begin() + pos + 4, png.begin() + pos + 8) == type) return static_cast<long>(len);
    pos += 12 + len;
  }
  return -1;
}

}  // namespace png_check
