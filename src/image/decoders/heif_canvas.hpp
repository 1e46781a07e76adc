#pragma once
// The sizes a HEIF file declares for what decoding its primary image allocates, read from the
// meta box before libheif sees the file. libheif 1.15 sizes an overlay's (iovl) canvas and a
// grid's output from the item's own numbers with no limit of ours, and the HEVC decoder sizes
// each picture from its sequence parameter set, whatever the item's ispe says: a few hundred
// bytes can ask for gigabytes and seconds of filling.
//   output: the largest of the primary item's ispe and its grid or overlay output size.
//   largest_part: the largest item beneath it (tiles, overlay inputs, the alpha plane), by its
//     ispe, its own grid/overlay size or its HEVC picture size.
//   part_pixels: the pixels of every part summed over every reference to it (a tile referenced
//     a thousand times is decoded a thousand times).
// Errors (without prefix): "the HEIF item table is damaged", "the primary image is missing",
// "the layout of a grid or overlay image is missing", "the image has more than 16384 parts",
// "the grid's tiles do not cover its canvas".
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace image::decoders::heif {

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

struct Canvas {
  Extent output;
  Extent largest_part;
  std::uint64_t part_pixels = 0;
};

// strict: every grid or overlay layout must be readable (decoding); otherwise one that lies
// past the given bytes is left out (an estimate from the file's first bytes).
[[nodiscard]] Result<Canvas> declared_canvas(std::span<const std::uint8_t> file, bool strict = true);

}  // namespace image::decoders::heif
