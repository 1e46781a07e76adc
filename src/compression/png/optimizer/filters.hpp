#pragma once
// Row filters: the five standard ones applied to every row, and three heuristics that
// pick a filter per row (MinSum: smallest sum of absolute signed bytes; Entropy: smallest
// Shannon entropy of the row's bytes; Bigrams: fewest distinct byte pairs).
#include <cstdint>
#include <string_view>
#include <vector>

namespace compression::png::optimizer {

struct Raster;

enum class FilterStrategy : std::uint8_t { None, Sub, Up, Average, Paeth, MinSum, Entropy, Bigrams };

std::string_view name(FilterStrategy s);

// The filtered image data: each row led by its filter type byte. Rows are filtered in
// parallel on the data-parallel pool.
std::vector<std::uint8_t> filter_image(const Raster& r, FilterStrategy strategy);

// One row with one of the five standard filters (0 to 4); prev is the unfiltered row
// above, or nullptr for the first row. out has room for row.size() bytes.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len, std::size_t stride,
                std::uint8_t* out);

}  // namespace compression::png::optimizer
