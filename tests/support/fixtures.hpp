#pragma once
// Small fixtures generated in code, and files in a scratch directory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/decoded_image.hpp"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A PNG of the given colour type (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA) and depth
// with a deterministic pattern; palette images get a tRNS chunk when trns is set.
Bytes png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, bool trns = false);

// A baseline JPEG of the given components (1 grey, 3 RGB) at quality 90.
Bytes jpeg(std::uint32_t width, std::uint32_t height, int components);

// A JPEG of one flat CMYK colour (ink: C, M, Y, K as written, no Adobe inversion).
Bytes cmyk_jpeg(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> ink);

// A simple (lossy) WebP of width x height moved into the extended container with an ICCP chunk.
Bytes with_webp_icc(const Bytes& simple, const Bytes& icc, std::uint32_t width, std::uint32_t height);

// A baseline RGB JPEG of seeded noise at quality 95: nothing in it is cheap to encode, so a
// batch of them keeps an encoder busy for a while.
Bytes noisy_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A raster with a smooth gradient (and varying alpha for alpha layouts).
image::DecodedImage gradient(std::uint32_t width, std::uint32_t height, image::PixelLayout layout);

// A fresh directory under the temporary directory, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::string write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& p);

}  // namespace fixtures
