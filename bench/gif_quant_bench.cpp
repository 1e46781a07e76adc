// Animated GIF re-quantisation on the corpus GIFs, side by side with gifsicle at the same
// colour count: level 75 (quality 60, up to 64 colours) against `gifsicle -O3 --colors 64`,
// level 25 (quality 85, up to 256 colours) against `gifsicle -O3 --colors 256`.
// Each row reports the output size in the "bytes" counter; times are wall-clock per file
// (gifsicle's include starting its process).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compression/gif/simple_quant.hpp"

namespace {

namespace fs = std::filesystem;

void ours(benchmark::State& state, const std::string& path, std::uint8_t quality) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = compression::gif::simple_quant::compress(path, quality);
    if (!out) return state.SkipWithError(out.error().c_str());
    bytes = out->size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["source"] = static_cast<double>(fs::file_size(path));
}

void gifsicle(benchmark::State& state, const std::string& path, int colours) {
  const fs::path out = fs::temp_directory_path() / ("pixmint-bench-" + std::to_string(::getpid()) + ".gif");
  const std::string command =
      "gifsicle -O3 --colors " + std::to_string(colours) + " '" + path + "' -o '" + out.string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("gifsicle failed or is not installed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
  state.counters["source"] = static_cast<double>(fs::file_size(path));
  fs::remove(out);
}

const bool registered = [] {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(PIXMINT_CORPUS, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("gif_") && name.ends_with(".gif")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const std::string name = f.stem().string();
    for (const auto& [level, quality, colours] : {std::tuple{75, 60, 64}, std::tuple{25, 85, 256}}) {
      const std::string tag = name + "/colors" + std::to_string(colours);
      benchmark::RegisterBenchmark(("pixmint_level" + std::to_string(level) + "/" + tag).c_str(), ours, f.string(),
                                   static_cast<std::uint8_t>(quality))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("gifsicle_O3/" + tag).c_str(), gifsicle, f.string(), colours)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
