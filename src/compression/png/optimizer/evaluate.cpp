#include "compression/png/optimizer/evaluate.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "compression/png/optimizer/deflate.hpp"
#include "image/decoded_image.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::png::optimizer {

namespace {

// What one running trial holds: its filtered rows and a stream buffer of about their size.
std::size_t bytes_in_flight(const Trial& t) {
  const std::size_t rows = t.filtered ? t.filtered->size() : t.raster->data.size() + t.raster->height;
  return (t.filtered ? 0 : rows) + rows;
}

}  // namespace

std::optional<Outcome> evaluate(std::span<const Trial> trials, int level, std::size_t limit) {
  std::atomic<std::size_t> best_size{limit};
  std::mutex m;
  std::optional<Outcome> best;
  auto run = [&](std::size_t i) {
    const Trial& t = trials[i];
    std::vector<std::uint8_t> own_filtering;
    if (!t.filtered) own_filtering = filter_image(*t.raster, t.filter);
    const std::vector<std::uint8_t>& filtered = t.filtered ? *t.filtered : own_filtering;
    // A stream equal to the best may still win on the tie-break, so it is allowed to finish.
    auto zlib = zlib_compress(filtered, level, best_size.load());
    if (!zlib) return;
    std::lock_guard lock(m);
    const bool wins = !best || zlib->size() < best->zlib.size() || (zlib->size() == best->zlib.size() && i < best->index);
    if (!wins) return;
    best_size.store(zlib->size());
    best = Outcome{i, std::move(*zlib)};
  };

  // Trials run side by side only while their buffers together stay within the allocation
  // limit, so a very large image is tried a few (or one) at a time instead of once per core.
  std::size_t widest = 1;
  for (const Trial& t : trials) widest = std::max(widest, bytes_in_flight(t));
  const std::size_t at_once = std::max<std::size_t>(1, image::kAllocationLimit / widest);
  for (std::size_t begin = 0; begin < trials.size(); begin += at_once) {
    runtime::parallel_for(begin, std::min(trials.size(), begin + at_once), run);
  }
  // Read under the lock the trials wrote it under: the pool's own join is invisible to the
  // thread sanitizer, the lock is not.
  std::lock_guard lock(m);
  return best;
}

}  // namespace compression::png::optimizer
