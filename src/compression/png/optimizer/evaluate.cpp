#include "compression/png/optimizer/evaluate.hpp"

#include <atomic>
#include <mutex>

#include "compression/png/optimizer/deflate.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::png::optimizer {

std::optional<Outcome> evaluate(std::span<const Trial> trials, int level, std::size_t limit) {
  std::atomic<std::size_t> best_size{limit};
  std::mutex m;
  std::optional<Outcome> best;
  runtime::parallel_for(0, trials.size(), [&](std::size_t i) {
    auto filtered = trials[i].filtered ? *trials[i].filtered : filter_image(*trials[i].raster, trials[i].filter);
    // A stream equal to the best may still win on the tie-break, so it is allowed to finish.
    auto zlib = zlib_compress(filtered, level, best_size.load());
    if (!zlib) return;
    std::lock_guard lock(m);
    const bool wins = !best || zlib->size() < best->zlib.size() || (zlib->size() == best->zlib.size() && i < best->index);
    if (!wins) return;
    best_size.store(zlib->size());
    best = Outcome{i, std::move(filtered), std::move(*zlib)};
  });
  return best;
}

}  // namespace compression::png::optimizer
