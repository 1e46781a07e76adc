#pragma once
// Lossless reductions. Each is a pure function that returns a smaller (or, for the
// palette order, a differently ordered) image with the same pixels, or nothing when it
// does not apply. They expect the parser's form: 8- or 16-bit samples, no key colour,
// except where noted.
#include <optional>

#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

// 16-bit to 8-bit when every sample's two bytes are equal (v = 257 x high byte).
std::optional<Raster> reduce_16_to_8(const Raster& r);

// Grey+alpha or RGBA whose alpha is everywhere opaque loses its alpha channel.
std::optional<Raster> remove_opaque_alpha(const Raster& r);

// RGB or RGBA with red = green = blue in every pixel becomes grey or grey+alpha.
std::optional<Raster> reduce_to_grey(const Raster& r);

// 8-bit grey+alpha or RGBA whose alpha is only fully transparent or opaque becomes grey
// or RGB with a transparency key: a colour no opaque pixel uses, given to every
// transparent pixel. Nothing when no pixel is transparent or no colour is free.
std::optional<Raster> alpha_to_key(const Raster& r);

// 8-bit grey, grey+alpha, RGB or RGBA with at most 256 distinct colours becomes indexed
// (palette in order of first appearance).
std::optional<Raster> reduce_to_palette(const Raster& r);

enum class PaletteOrder {
  Popularity,  // most used first
  Luma,        // by alpha, then by brightness: smooth images get smooth indices
};

// Indexed: drops unused entries, merges duplicates (all fully transparent entries count as
// one when merge_transparent), and puts translucent entries first so the transparency
// table stays short; the rest by the given order. Nothing when the result is unchanged.
std::optional<Raster> sort_palette(const Raster& r, PaletteOrder order, bool merge_transparent);

// Indexed with at most 2, 4 or 16 entries, or grey whose values (and key) all sit on a
// coarser grid, is packed at 1, 2 or 4 bits.
std::optional<Raster> lower_bit_depth(const Raster& r);

}  // namespace compression::png::optimizer
