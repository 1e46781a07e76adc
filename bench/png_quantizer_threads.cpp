// How many OpenMP threads the palette quantiser should get: the same quantisation with
// teams of 1 and 2 threads, run alone and as two at once (two compressions sharing the
// cores). Wall-clock milliseconds per quantisation; the machine's load is printed first
// because the answer depends on it.
// Usage: png_quantizer_threads [image.png] [repeats]
#include <libimagequant.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "image/decoders/decoders.hpp"

namespace {

double quantise_ms(const std::vector<std::uint8_t>& rgba, int w, int h, int threads) {
  omp_set_num_threads(threads);
  const auto t = std::chrono::steady_clock::now();
  liq_attr* attr = liq_attr_create();
  liq_set_speed(attr, 1);
  liq_set_quality(attr, 0, 50);
  liq_image* img = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
  liq_result* res = nullptr;
  if (liq_image_quantize(img, attr, &res) == LIQ_OK) {
    liq_set_dithering_level(res, 0.8f);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
    liq_write_remapped_image(res, img, out.data(), out.size());
    liq_result_destroy(res);
  }
  liq_image_destroy(img);
  liq_attr_destroy(attr);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(PIXMINT_CORPUS) + "/png_kodim03.png";
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  auto img = image::decoders::decode_png(bytes);
  if (!img) return 1;
  const auto rgba = image::to_rgba8(*img);
  const int w = static_cast<int>(img->width), h = static_cast<int>(img->height);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("%s %dx%d, load average %.1f, %u cores\n", path.c_str(), w, h, load[0], std::thread::hardware_concurrency());
  for (int threads : {1, 2}) {
    for (int running : {1, 2}) {
      double total = 0;
      for (int r = 0; r < repeats; ++r) {
        std::vector<double> ms(running);
        std::vector<std::thread> pool;
        for (int i = 0; i < running; ++i) pool.emplace_back([&, i] { ms[i] = quantise_ms(rgba, w, h, threads); });
        for (auto& t : pool) t.join();
        for (double m : ms) total += m;
      }
      std::printf("threads per quantisation %d, quantisations at once %d: %.0f ms each\n", threads, running,
                  total / (repeats * running));
      std::fflush(stdout);
    }
  }
  return 0;
}
