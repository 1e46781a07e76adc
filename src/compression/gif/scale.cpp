/*
 * Fits a palette frame to another screen size by expanding its indices to RGBA, resizing that, and
 * mapping each pixel back to a colour the frame already used, so the palette itself stays as it
 * is. The frame is changed only after the resize has succeeded; a failure leaves it untouched.
 */
#include "compression/gif/scale.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "image/decoded_image.hpp"
#include "image/resize.hpp"

namespace compression::gif {

namespace {

std::uint32_t map_edge(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(v) * to / from));
}

}  // namespace

Status scale_frame(image::gif::IndexedFrame& rec, const ScreenScale& s) {
  image::gif::Frame& f = rec.frame;
  if (s.identity() || f.width == 0 || f.height == 0) return {};
  const std::uint32_t left = map_edge(f.left, s.from_width, s.to_width);
  const std::uint32_t top = map_edge(f.top, s.from_height, s.to_height);
  // Both edges are mapped rather than the width, so frames that share an edge round it alike. From
  // 100 to 10, left 41 and width 2 give edges 4 and 4, which the maximum widens to one pixel.
  const std::uint32_t width = std::max(map_edge(f.left + f.width, s.from_width, s.to_width), left + 1) - left;
  const std::uint32_t height = std::max(map_edge(f.top + f.height, s.from_height, s.to_height), top + 1) - top;

  // The colours this frame uses: the opaque ones to map back to, and its transparent index.
  std::vector<bool> used(256, false);
  for (const std::uint8_t i : rec.indices) used[i] = true;
  std::vector<std::uint8_t> opaque;
  int transparent = -1;
  for (int i = 0; i < 256; ++i) {
    if (!used[i]) continue;
    if (rec.colours[i][3] == 0) {
      if (transparent < 0) transparent = i;
    } else {
      opaque.push_back(static_cast<std::uint8_t>(i));
    }
  }

  auto rgba = image::DecodedImage::allocate(f.width, f.height, image::PixelLayout::Rgba8);
  if (!rgba) return fail(rgba.error());
  for (std::size_t p = 0; p < rec.indices.size(); ++p) {
    const auto& c = rec.colours[rec.indices[p]];
    std::copy(c.begin(), c.end(), rgba->data.begin() + static_cast<std::ptrdiff_t>(p * 4));
  }
  auto small = image::resize(*rgba, width, height);
  if (!small) return fail(small.error());
  // Drops the full-size raster, no longer needed once the resized one exists.
  rgba = fail("");

  std::unordered_map<std::uint32_t, std::uint8_t> nearest;
  auto pick = [&](const std::uint8_t* px) -> std::uint8_t {
    if ((px[3] < 128 && transparent >= 0) || opaque.empty()) return static_cast<std::uint8_t>(std::max(transparent, 0));
    // Alpha is left out of the key because the search below ignores it.
    const std::uint32_t key = px[0] | px[1] << 8 | px[2] << 16;
    if (auto it = nearest.find(key); it != nearest.end()) return it->second;
    std::uint8_t best = opaque[0];
    // Above the largest possible distance, 3 x 255 x 255 = 195075, so the first candidate is
    // taken; on a tie the lowest index stays.
    int best_distance = 1 << 30;
    for (const std::uint8_t i : opaque) {
      const auto& c = rec.colours[i];
      const int dr = px[0] - c[0], dg = px[1] - c[1], db = px[2] - c[2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_distance) best_distance = d, best = i;
    }
    nearest.emplace(key, best);
    return best;
  };
  rec.indices.resize(std::size_t{width} * height);
  for (std::size_t p = 0; p < rec.indices.size(); ++p) rec.indices[p] = pick(small->data.data() + p * 4);
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  return {};
}

}  // namespace compression::gif
