#pragma once
// The reduced images worth compressing, from the parsed one.
#include <vector>

#include "compression/png/optimizer/filters.hpp"
#include "compression/png/optimizer/options.hpp"
#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

// Applies the reductions that always pay (16 to 8 bits when lossless, opaque alpha,
// grey), then offers the forms that must be compared by compressed size: the direct
// form, a key colour instead of binary alpha, other colours for transparent pixels,
// and a palette in two orders. keep_colour_model forbids grey/colour changes (an ICC
// profile fixes the colour model). Never empty; the first is the direct form.
struct Candidate {
  Raster raster;
  FilterStrategy filter;  // its filter when no filter is searched
};

// Takes the parsed image by value: a caller done with it moves it in, and one full copy fewer exists.
std::vector<Candidate> candidates(Raster parsed, const Options& options, bool keep_colour_model);

// The filter used when no filter is searched: None for indexed and sub-byte images,
// where neighbouring bytes are unrelated, else a per-row heuristic. A palette in
// brightness order is the exception: its indices vary as smoothly as the image, so it
// gets the per-row heuristic too.
FilterStrategy automatic_filter(const Raster& r);

}  // namespace compression::png::optimizer
