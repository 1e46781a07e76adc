/*
 * Turns raw image rows into PNG filtered rows, each led by its filter type byte. filter_image
 * splits the rows into blocks that run in parallel and passes each row to filter_row, once for a
 * fixed filter or five times for a heuristic, where the lowest score wins. Prediction reads only
 * the unfiltered raster, and a task writes only its own rows of the output, so the tasks need no
 * locking.
 */
#include "compression/png/optimizer/filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "compression/png/optimizer/raster.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::png::optimizer {

namespace {

// Predicts from the left (a), above (b) and upper left (c) bytes by taking the one nearest to a +
// b - c. Ties go to a, then b, and decoders depend on that order. With a = 10, b = 20, c = 12 the
// estimate is 18, the distances are 8, 2 and 6, and 20 is returned.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Reads each byte as signed, so 255 counts as 1 and 128 as 128; abs works on int, where -(-128)
// fits.
std::uint64_t min_sum_score(const std::uint8_t* f, std::size_t len) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < len; ++i) s += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(f[i])));
  return s;
}

// Entropy in fixed point, scaled so that equal scores compare exactly.
std::uint64_t entropy_score(const std::uint8_t* f, std::size_t len) {
  std::array<std::uint32_t, 256> hist{};
  for (std::size_t i = 0; i < len; ++i) ++hist[f[i]];
  double bits = 0;
  const double n = static_cast<double>(len);
  for (std::uint32_t c : hist) {
    // Empty bins are skipped because 0 * log2(0) would turn the sum into NaN. Four bytes holding
    // two values twice give 4 bits, a score of 1024.
    if (c) bits -= c * std::log2(c / n);
  }
  return static_cast<std::uint64_t>(bits * 256.0);
}

// seen holds one bit for each of the 65,536 possible pairs and is cleared on entry, so one buffer
// serves row after row; the caller must size it to 1024 words. The bytes 1, 2 form pair 258, which
// is bit 2 of word 4.
std::uint64_t bigram_score(const std::uint8_t* f, std::size_t len, std::vector<std::uint64_t>& seen) {
  std::fill(seen.begin(), seen.end(), 0);
  std::uint64_t distinct = 0;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint32_t pair = std::uint32_t{f[i - 1]} << 8 | f[i];
    const std::uint64_t bit = std::uint64_t{1} << (pair % 64);
    if (!(seen[pair / 64] & bit)) {
      seen[pair / 64] |= bit;
      ++distinct;
    }
  }
  return distinct;
}

}  // namespace

std::string_view name(FilterStrategy s) {
  switch (s) {
    case FilterStrategy::None: return "None";
    case FilterStrategy::Sub: return "Sub";
    case FilterStrategy::Up: return "Up";
    case FilterStrategy::Average: return "Average";
    case FilterStrategy::Paeth: return "Paeth";
    case FilterStrategy::MinSum: return "MinSum";
    case FilterStrategy::Entropy: return "Entropy";
    case FilterStrategy::Bigrams: return "Bigrams";
  }
  return "?";
}

void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len, std::size_t stride,
                std::uint8_t* out) {
  // Caps the copy at len, so a row shorter than the stride is not read past its end.
  const std::size_t left = std::min(stride, len);
  switch (type) {
    case 0: std::memcpy(out, row, len); break;
    case 1:
      std::memcpy(out, row, left);
      for (std::size_t i = stride; i < len; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
      break;
    case 2:
      if (!prev) {
        std::memcpy(out, row, len);
      } else {
        for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      }
      break;
    case 3:
      for (std::size_t i = 0; i < len; ++i) {
        const int a = i >= stride ? row[i - stride] : 0;
        const int b = prev ? prev[i] : 0;
        // The sum is taken in int, so 255 + 255 halves to 255 instead of wrapping first.
        out[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
      }
      break;
    default:
      for (std::size_t i = 0; i < len; ++i) {
        const int a = i >= stride ? row[i - stride] : 0;
        const int b = prev ? prev[i] : 0;
        const int c = prev && i >= stride ? prev[i - stride] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
      }
      break;
  }
}

std::vector<std::uint8_t> filter_image(const Raster& r, FilterStrategy strategy) {
  const std::size_t len = r.row_bytes();
  const std::size_t stride = r.filter_stride();
  std::vector<std::uint8_t> out(r.height * (len + 1));
  constexpr std::size_t kRowsPerTask = 32;
  // Rounds up so that a short last block gets a task: 70 rows make 3 tasks, the last with rows 64
  // to 69.
  const std::size_t tasks = (r.height + kRowsPerTask - 1) / kRowsPerTask;

  runtime::parallel_for(0, tasks, [&](std::size_t t) {
    std::vector<std::uint8_t> trial;
    std::vector<std::uint64_t> seen;
    if (static_cast<int>(strategy) > 4) trial.resize(len);
    if (strategy == FilterStrategy::Bigrams) seen.resize(65536 / 64);
    const std::size_t end = std::min<std::size_t>(r.height, (t + 1) * kRowsPerTask);
    for (std::size_t y = t * kRowsPerTask; y < end; ++y) {
      const std::uint8_t* row = r.data.data() + y * len;
      const std::uint8_t* prev = y ? row - len : nullptr;
      std::uint8_t* o = out.data() + y * (len + 1);
      if (static_cast<int>(strategy) <= 4) {
        o[0] = static_cast<std::uint8_t>(strategy);
        filter_row(o[0], row, prev, len, stride, o + 1);
        continue;
      }
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
      for (int type = 0; type < 5; ++type) {
        filter_row(type, row, prev, len, stride, trial.data());
        std::uint64_t score = 0;
        if (strategy == FilterStrategy::MinSum) {
          score = min_sum_score(trial.data(), len);
        } else if (strategy == FilterStrategy::Entropy) {
          score = entropy_score(trial.data(), len);
        } else {
          score = bigram_score(trial.data(), len, seen);
        }
        if (score < best) {  // ties keep the lower filter type
          best = score;
          o[0] = static_cast<std::uint8_t>(type);
          std::memcpy(o + 1, trial.data(), len);
        }
      }
    }
  });
  return out;
}

}  // namespace compression::png::optimizer
