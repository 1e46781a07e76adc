// PNG and JPEG source decoding on real corpus files (the library's own cost plus ours).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "image/decoders/decoders.hpp"

namespace {

std::vector<std::uint8_t> load(const char* name) {
  std::ifstream f(std::string(PIXMINT_CORPUS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void run(benchmark::State& state, const char* name, bool png) {
  const auto bytes = load(name);
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  for (auto _ : state) {
    auto img = png ? image::decoders::decode_png(bytes) : image::decoders::decode_jpeg(bytes);
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img->data.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(run, png_kodim03, "png_kodim03.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, png_art_gulp_alpha, "png_art_gulp_alpha.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, png_16bit, "png_vips_sample_16bit.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, jpg_dune, "jpg_dune.jpg", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, jpg_elephants_3840, "jpg_elephants_3840.jpg", false)->Unit(benchmark::kMillisecond);
