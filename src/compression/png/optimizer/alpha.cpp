/*
 * Rewrites the hidden colour of fully transparent pixels in a copy of the raster, leaving alpha
 * alone. The single pass reads neighbours from the copy, so a filled colour can spread along a run
 * of transparent pixels.
 */
#include "compression/png/optimizer/alpha.hpp"

#include <cstring>

namespace compression::png::optimizer {

std::optional<Raster> fill_transparent(const Raster& r, AlphaFill fill) {
  if (!r.has_alpha_channel() || r.bit_depth < 8) return std::nullopt;
  const std::size_t bps = r.bit_depth / 8;
  const std::size_t px = r.channels() * bps;
  // Alpha comes last in a pixel: 16-bit RGBA has bps 2, px 8 and colour 6, with alpha in bytes 6
  // and 7.
  const std::size_t colour = px - bps;
  const std::size_t row = r.row_bytes();
  Raster out = r;
  bool changed = false;
  static constexpr std::uint8_t kZero[8] = {};
  // Rows in order, so that copies from the left or above see already filled neighbours.
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      std::uint8_t* p = out.data.data() + y * row + x * px;
      bool transparent = true;
      for (std::size_t b = 0; b < bps; ++b) transparent = transparent && p[colour + b] == 0;
      if (!transparent) continue;
      const std::uint8_t* src = kZero;
      // The top-left pixel has neither neighbour, so it keeps kZero as its source under each fill.
      const bool left = x > 0 && (fill == AlphaFill::Left || y == 0);
      const bool up = y > 0 && (fill == AlphaFill::Up || x == 0);
      if (fill != AlphaFill::Black && left) {
        src = p - px;
      } else if (fill != AlphaFill::Black && up) {
        src = p - row;
      }
      if (std::memcmp(p, src, colour) != 0) {
        std::memmove(p, src, colour);
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace compression::png::optimizer
