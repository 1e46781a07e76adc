#pragma once
// Chooses among candidate encodings by compressed size.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compression/png/optimizer/filters.hpp"
#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

struct Trial {
  const Raster* raster;  // filtered with `filter`, or
  FilterStrategy filter;
  const std::vector<std::uint8_t>* filtered = nullptr;  // rows already filtered
};

struct Outcome {
  std::size_t index = 0;           // which trial won
  std::vector<std::uint8_t> zlib;  // its rows' zlib stream at the trial level (the rows are not
                                   // kept: filtering again is cheap, holding them is not)
};

// Filters and compresses every trial at `level`, in parallel on the data-parallel pool
// (as many at once as the allocation limit holds).
// The winner is the smallest stream, ties going to the earlier trial, so the choice does
// not depend on timing. A trial stops as soon as its stream grows past the best so far
// (or past limit). Nothing when no trial fits in limit.
std::optional<Outcome> evaluate(std::span<const Trial> trials, int level, std::size_t limit);

}  // namespace compression::png::optimizer
