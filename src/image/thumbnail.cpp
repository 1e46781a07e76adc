/*
 * Makes small RGBA previews from encoded pictures. thumbnail() and card_picture() both detect the
 * format, decode, convert to 8-bit RGBA, drop the decoded raster and hand the pixels to
 * scale_rgba(). They differ in the target size: thumbnail() fits the picture inside a box and may
 * enlarge it, while card_picture() brings the shorter side to the edge and never enlarges.
 */
#include "image/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"

namespace image {

namespace {

// Separable area average: every source pixel contributes by the share of it that falls in
// the destination pixel, which serves shrinking and enlarging alike. Colour is averaged
// with alpha as weight so transparent pixels do not darken edges.
DecodedImage scale_rgba(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                        std::uint32_t dh) {
  struct Tap {
    std::uint32_t index;
    float weight;
  };
  // Lists, for each destination pixel, the source pixels it covers and their shares. From 5 to 2
  // the scale is 2.5: pixel 0 takes sources 0 and 1 at 0.4 each and source 2 at 0.2, and pixel 1
  // takes the rest of source 2.
  auto taps_for = [](std::uint32_t s, std::uint32_t d) {
    std::vector<std::vector<Tap>> taps(d);
    const double scale = static_cast<double>(s) / d;
    for (std::uint32_t i = 0; i < d; ++i) {
      const double a = i * scale;
      const double b = (i + 1) * scale;
      for (auto k = static_cast<std::uint32_t>(std::floor(a)); k < s && k < b; ++k) {
        const double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
        // Dividing by the scale makes the weights of one destination pixel add up to 1, so
        // brightness is kept.
        if (w > 0) taps[i].push_back({k, static_cast<float>(w / scale)});
      }
    }
    return taps;
  };
  const auto xt = taps_for(sw, dw);
  const auto yt = taps_for(sh, dh);

  // Horizontal pass into premultiplied floats, then vertical pass.
  std::vector<float> mid(static_cast<std::size_t>(dw) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(y) * sw * 4;
    float* out = mid.data() + static_cast<std::size_t>(y) * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& t : xt[x]) {
        const std::uint8_t* p = row + static_cast<std::size_t>(t.index) * 4;
        const float a = p[3] * t.weight;
        acc[0] += p[0] * a;
        acc[1] += p[1] * a;
        acc[2] += p[2] * a;
        acc[3] += a;
      }
      std::copy(acc, acc + 4, out + static_cast<std::size_t>(x) * 4);
    }
  }
  DecodedImage dst;
  dst.width = dw;
  dst.height = dh;
  dst.layout = PixelLayout::Rgba8;
  dst.data.resize(static_cast<std::size_t>(dw) * dh * 4);
  for (std::uint32_t y = 0; y < dh; ++y) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& t : yt[y]) {
        const float* p = mid.data() + (static_cast<std::size_t>(t.index) * dw + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weight;
      }
      std::uint8_t* o = dst.data.data() + (static_cast<std::size_t>(y) * dw + x) * 4;
      const float alpha = acc[3];
      for (int c = 0; c < 3; ++c) {
        // Dividing by the averaged alpha undoes the weighting. Opaque 255 beside a transparent
        // pixel, half each, gives 32512.5 / 127.5 = 255 with alpha 128; fully transparent results
        // become black.
        const float v = alpha > 0 ? acc[c] / alpha : 0.0f;
        o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      o[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return dst;
}

}  // namespace

// The tighter side decides: 1600 x 900 in a box of 320 has ratio 0.2 and gives 320 x 180. Both
// sides must be non-zero because they are divisors; thumbnail() checks that first.
IconSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [ratio](std::uint32_t v) {
    // A very thin picture would otherwise round to a side of 0.
    return static_cast<std::uint32_t>(std::max<double>(1.0, std::round(v * ratio)));
  };
  return {side(width), side(height)};
}

Result<DecodedImage> thumbnail(std::span<const std::uint8_t> data, std::uint32_t box) {
  auto format = detect_format(data);
  if (!format) return fail(format.error());
  auto decoded = decoders::decode(*format, data);
  if (!decoded) return fail(decoded.error());
  if (decoded->width == 0 || decoded->height == 0) return fail("empty image");
  auto rgba = to_rgba8(*decoded);
  const auto size = fit_within(decoded->width, decoded->height, box);
  const std::uint32_t sw = decoded->width, sh = decoded->height;
  decoded->data = {};  // the full raster is no longer needed
  return scale_rgba(rgba, sw, sh, size.width, size.height);
}

Result<DecodedImage> card_picture(std::span<const std::uint8_t> data, std::uint32_t edge) {
  auto format = detect_format(data);
  if (!format) return fail(format.error());
  // A JPEG may come back smaller than stored, so the sizes below are taken from the decoded
  // raster, not from the file.
  auto decoded = *format == SourceFormat::Jpeg ? decoders::decode_jpeg_reduced(data, edge)
                                               : decoders::decode(*format, data);
  if (!decoded) return fail(decoded.error());
  if (decoded->width == 0 || decoded->height == 0) return fail("empty image");
  auto rgba = to_rgba8(*decoded);
  const std::uint32_t sw = decoded->width, sh = decoded->height;
  decoded->data = {};
  // The shorter side sets the factor, so the result covers a square of the edge: 4000 x 3000 with
  // edge 300 gives 400 x 300. An edge of 0 counts as 1.
  const double factor = std::min(1.0, static_cast<double>(std::max<std::uint32_t>(1, edge)) / std::min(sw, sh));
  auto side = [factor](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<double>(1.0, std::round(v * factor)));
  };
  return scale_rgba(rgba, sw, sh, side(sw), side(sh));
}

}  // namespace image
