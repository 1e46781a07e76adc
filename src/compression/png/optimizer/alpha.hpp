#pragma once
// Alpha optimisation: the colour of a fully transparent pixel is invisible, so it may be
// set to whatever compresses best.
#include <optional>

#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

enum class AlphaFill {
  Black,  // all colour samples zero
  Left,   // the colour of the pixel to the left (the one above at a row's start)
  Up,     // the colour of the pixel above (the one to the left in the first row)
};

// Grey+alpha or RGBA (8 or 16 bits): every pixel whose alpha is zero gets the fill's
// colour; other pixels are untouched. Nothing when no pixel changes.
std::optional<Raster> fill_transparent(const Raster& r, AlphaFill fill);

}  // namespace compression::png::optimizer
