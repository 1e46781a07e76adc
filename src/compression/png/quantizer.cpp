#include "compression/png/quantizer.hpp"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <string>

#include "compression/liq.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::png {

namespace {


std::unexpected<std::string> failed(const char* step, liq_error e) {
  return fail(std::string(step) + ": " + liq::error_name(e));
}

std::atomic<int> g_running{0};

// Counts this quantisation among the running ones and sets the calling thread's OpenMP
// team size for its length.
class ThreadBudget {
 public:
  ThreadBudget() : previous_(omp_get_max_threads()) {
    const int running = g_running.fetch_add(1) + 1;
    double load[1] = {0.0};
    if (getloadavg(load, 1) != 1) load[0] = 0.0;
    omp_set_num_threads(quantizer_threads(static_cast<int>(runtime::configured_processors()), running, load[0]));
  }
  ~ThreadBudget() {
    g_running.fetch_sub(1);
    omp_set_num_threads(previous_);
  }
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

 private:
  int previous_;
};

}  // namespace

int quantizer_threads(int cores, int running, double load) {
  running = std::max(1, running);
  // The load includes this process's own quantisations.
  const double elsewhere = std::max(0.0, load - running);
  const int free = cores - static_cast<int>(std::lround(elsewhere));
  return std::max(1, std::min(free, cores / running));
}

Result<IndexedImage> quantize(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                              const PaletteSettings& settings) {
  ThreadBudget budget;
  liq::Attr attr(liq::create_attr());
  if (!attr) return failed("Failed to set quality", LIQ_OUT_OF_MEMORY);
  if (liq_error e = liq_set_speed(attr.get(), 1)) return failed("Failed to set quality", e);
  if (liq_error e = liq_set_max_colors(attr.get(), 256)) return failed("Failed to set quality", e);
  if (liq_error e = liq_set_quality(attr.get(), settings.min_quality, settings.target_quality)) {
    return failed("Failed to set quality", e);
  }

  // The quantiser reads the caller's pixels in place (it does not copy them); rgba
  // outlives the image. Four RGBA bytes already are one pixel record.
  liq::Image image(liq_image_create_rgba(
      attr.get(), rgba.data(), static_cast<int>(width), static_cast<int>(height), 0.0));
  // It refuses sizes it cannot index (beyond about 134 million pixels) by returning nothing.
  if (!image) return failed("Failed to create image", LIQ_VALUE_OUT_OF_RANGE);

  liq_result* raw = nullptr;
  if (liq_error e = liq_image_quantize(image.get(), attr.get(), &raw)) return failed("Failed to quantize", e);
  liq::QuantResult result(raw);

  if (liq_error e = liq_set_dithering_level(result.get(), settings.dithering)) {
    return failed("Failed to set dithering", e);
  }

  IndexedImage out;
  out.indices.resize(static_cast<std::size_t>(width) * height);
  if (liq_error e = liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size())) {
    return failed("Failed to remap", e);
  }
  // Remapping refines the palette, so it is read only now.
  const liq_palette* pal = liq_get_palette(result.get());
  if (!pal) return failed("Failed to remap", LIQ_INVALID_POINTER);
  out.palette.reserve(pal->count);
  for (unsigned i = 0; i < pal->count; ++i) {
    out.palette.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
  }
  return out;
}

}  // namespace compression::png
