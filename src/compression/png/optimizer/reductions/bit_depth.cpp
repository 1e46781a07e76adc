/*
 * Both steps store the same samples in fewer bits, and each tests the whole image before it
 * allocates output. A 16-bit image must go through the first step before the second accepts it.
 * Output starts from the input's header, palette and key, then gets its new depth and samples.
 */
#include <cstring>

#include "compression/png/optimizer/reductions/reductions.hpp"

namespace compression::png::optimizer {

std::optional<Raster> reduce_16_to_8(const Raster& r) {
  if (r.bit_depth != 16 || r.key) return std::nullopt;
  const std::size_t n = r.data.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // 0xABAB passes and becomes 0xAB, the same fraction of full scale; a single 0xAB00 ends the
    // attempt.
    if (r.data[2 * i] != r.data[2 * i + 1]) return std::nullopt;
  }
  Raster out = r.without_samples();
  out.bit_depth = 8;
  out.data.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.data[i] = r.data[2 * i];
  return out;
}

namespace {

// The smallest depth whose full-range grid holds every value of an 8-bit grey image.
int grey_depth(const Raster& r) {
  bool seen[256] = {};
  for (std::uint8_t v : r.data) seen[v] = true;
  if (r.key) seen[(*r.key)[0] & 0xFF] = true;
  for (int depth : {1, 2, 4}) {
    const int step = 255 / ((1 << depth) - 1);
    bool fits = true;
    // The steps are 255, 85 and 17, and each grid contains the coarser ones, so the first fit is
    // the smallest: 0, 85 and 170 fit 2 bits, but adding 17 needs 4.
    for (int v = 0; v < 256 && fits; ++v) fits = !seen[v] || v % step == 0;
    if (fits) return depth;
  }
  return 8;
}

}  // namespace

std::optional<Raster> lower_bit_depth(const Raster& r) {
  if (r.bit_depth != 8) return std::nullopt;
  int depth = 8;
  if (r.color_type == ColorType::Indexed) {
    const std::size_t n = r.palette.size();
    depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  } else if (r.color_type == ColorType::Gray) {
    // Must come before grey_depth, whose mask would turn a key of 256 into 0.
    if (r.key && (*r.key)[0] > 255) return std::nullopt;
    depth = grey_depth(r);
  }
  if (depth == 8) return std::nullopt;

  const bool grey = r.color_type == ColorType::Gray;
  const int step = 255 / ((1 << depth) - 1);
  Raster out = r.without_samples();
  out.bit_depth = static_cast<std::uint8_t>(depth);
  const std::size_t row = out.row_bytes();
  out.data.assign(row * r.height, 0);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* in = r.data.data() + static_cast<std::size_t>(y) * r.width;
    std::uint8_t* o = out.data.data() + y * row;
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const unsigned v = grey ? in[x] / step : in[x];
      const std::size_t bit = static_cast<std::size_t>(x) * depth;
      // Pixels fill each byte from its high end: at depth 2, pixel 1 starts at bit 2 and shifts
      // left by 4. The OR relies on the zeroed buffer.
      o[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
    }
  }
  // The key is scaled like the samples, so it still matches them: at 4 bits, 34 becomes 2.
  if (grey && out.key) (*out.key)[0] = static_cast<std::uint16_t>((*out.key)[0] / step);
  return out;
}

}  // namespace compression::png::optimizer
