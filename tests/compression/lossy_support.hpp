#pragma once
// Helpers shared by the lossy encoder tests: running the other tools on our output and
// comparing pixels within a tolerance.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/decoded_image.hpp"
#include "support/fixtures.hpp"

namespace lossy_test {

using Bytes = std::vector<std::uint8_t>;

// Mean absolute difference over all samples of two equally long 8-bit buffers.
inline double mean_abs_diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

// Runs a command line quietly; true when it exits 0.
inline bool run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Whether a tool is on PATH (the tests that need it skip otherwise).
inline bool have_tool(const std::string& name) { return run_quiet("command -v " + name); }

// A photo-like RGBA test image: smooth colour fields, an edge, and (when alpha is set)
// a transparent hole and a translucent ramp.
inline image::DecodedImage pattern(std::uint32_t w, std::uint32_t h, bool alpha) {
  auto img = image::DecodedImage::allocate(w, h, alpha ? image::PixelLayout::Rgba8 : image::PixelLayout::Rgb8);
  const std::size_t ch = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img->data.data() + (static_cast<std::size_t>(y) * w + x) * ch;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = x < w / 2 ? 40 : 200;
      if (alpha) {
        const bool hole = x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2;
        p[3] = hole ? 0 : static_cast<std::uint8_t>(y < h / 2 ? 255 : 255 - (x * 200 / (w > 1 ? w : 1)));
      }
    }
  }
  return std::move(*img);
}

}  // namespace lossy_test
