#pragma once
// What the optimiser may do, and the numbered presets.
#include <vector>

#include "compression/png/optimizer/filters.hpp"

namespace compression::png::optimizer {

enum class StripChunks {
  None,  // keep every ancillary chunk
  Safe,  // keep only chunks that change how the image is displayed
};

struct Options {
  int deflate_level = 11;                 // libdeflate 1 to 12 for the final stream
  std::vector<FilterStrategy> filters;    // tried in turn; empty: one chosen from the image, no trials
  StripChunks strip = StripChunks::None;
  bool optimize_alpha = false;            // fully transparent pixels may take any colour
  bool reduce = true;                     // lossless bit depth, colour type, palette and grey reductions
};

// 0: deflate 5, no filter search; 1: deflate 10, no filter search;
// 2 (and above): deflate 11 with None, Sub, Entropy and Bigrams tried.
Options from_preset(int preset);

}  // namespace compression::png::optimizer
