#include "compression/png/optimizer/options.hpp"

namespace compression::png::optimizer {

// Presets are changes on top of the defaults (which are preset 2).
Options from_preset(int preset) {
  Options o;
  o.deflate_level = 11;
  o.filters = {FilterStrategy::None, FilterStrategy::Sub, FilterStrategy::Entropy, FilterStrategy::Bigrams};
  if (preset <= 1) {
    // Measured: libdeflate 10 keeps almost all of 12's gain; below that, 5 is the fast tier.
    o.deflate_level = preset == 0 ? 5 : 10;
    o.filters.clear();
  }
  return o;
}

}  // namespace compression::png::optimizer
