#pragma once
// The input's own filtered rows: its row filters are a candidate like any other, and
// recompressing them is often the cheapest win (a plain encoder picks good filters but
// deflates weakly).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compression/png/optimizer/parse.hpp"

namespace compression::png::optimizer {

// The inflated image data of a non-interlaced file (filter byte plus row, per row), or
// nothing when the file is interlaced or its data does not inflate to exactly that size.
std::optional<std::vector<std::uint8_t>> inflate_image_data(std::span<const Chunk> chunks);

// The file from its chunks, with the image data replaced by zlib (one IDAT where the first
// one stood, split only beyond 2^31 - 1 bytes).
std::vector<std::uint8_t> assemble_with_image_data(std::span<const Chunk> chunks, std::span<const std::uint8_t> zlib);

}  // namespace compression::png::optimizer
