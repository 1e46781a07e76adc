// The lossless PNG optimiser alone, per preset, on plain PNGs written from corpus images
// (the form each path hands it). Throughput: raw pixel bytes of the image per second of
// wall-clock time (the optimiser works on the data-parallel pool).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "compression/png/optimizer/optimizer.hpp"
#include "compression/png/prepare.hpp"
#include "image/decoders/decoders.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty png marks a failed setup: plain returns a default Input when decoding or writing fails,
// and optimise tests for that before it measures.
struct Input {
  Bytes png;
  std::size_t raw_bytes = 0;
};

Input plain(const char* name, bool palette) {
  std::ifstream f(std::string(PIXMINT_CORPUS) + "/" + name, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  auto img = image::decoders::decode_png(bytes);
  if (!img) return {};
  auto png = palette ? compression::png::write_palette_png(*img, 75) : compression::png::write_lossless_png(*img);
  if (!png) return {};
  // The size is that of the decoded pixel buffer, not of either PNG, so one image's throughput
  // compares directly between presets and between its plain and palette forms.
  return {std::move(*png), img->data.size()};
}

void optimise(benchmark::State& state, const char* name, bool palette) {
  const Input input = plain(name, palette);
  if (input.png.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  // The preset number is the range argument given at registration. The two options below are set
  // after it, so they override whatever the preset holds and stay equal across presets.
  auto options = compression::png::optimizer::from_preset(static_cast<int>(state.range(0)));
  options.strip = compression::png::optimizer::StripChunks::Safe;
  options.optimize_alpha = true;
  std::size_t out_size = 0;
  // Only this loop is timed; reading, decoding and writing the input PNG happen before it.
  for (auto _ : state) {
    auto out = compression::png::optimizer::optimize(input.png, options);
    if (!out) state.SkipWithError(out.error().c_str());
    out_size = out->size();
  }
  // An image of 1000 x 1000 pixels at 3 bytes each, over 2 iterations, counts as 6,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.raw_bytes));
  state.counters["in_bytes"] = static_cast<double>(input.png.size());
  state.counters["out_bytes"] = static_cast<double>(out_size);
}

}  // namespace

// DenseRange includes both ends, so each use registers presets 0, 1 and 2, with the iteration
// count fixed at two.
#define PNG_OPT(label, file, palette) \
  BENCHMARK_CAPTURE(optimise, label, file, palette)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()

PNG_OPT(photo_kodim03, "png_kodim03.png", false);
PNG_OPT(screenshot, "png_ui_screenshot_tool.png", false);
PNG_OPT(art_alpha_gulp, "png_art_gulp_alpha.png", false);
PNG_OPT(rgb16_sample, "png_vips_sample_16bit.png", false);
PNG_OPT(palette_kodim03, "png_kodim03.png", true);
PNG_OPT(palette_art_alpha_gulp, "png_art_gulp_alpha.png", true);
