// PNG and JPEG source decoding on real corpus files: our decoders against the bare
// library calls on the same bytes, so the difference is our overhead.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <spng.h>

#include <fstream>
#include <iterator>

#include "image/decoders/decoders.hpp"

namespace {

// Times the decoding of corpus files already in memory, through image::decoders and through direct
// libspng or libjpeg calls. Loading happens before the timed loop, so disk reads stay out of the
// figures, and an empty buffer, which is also what a missing file gives, ends the benchmark with
// an error. The registrations at the end put the two runs of a file next to each other.
std::vector<std::uint8_t> load(const char* name) {
  std::ifstream f(std::string(PIXMINT_CORPUS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void ours(benchmark::State& state, const char* name, bool png) {
  const auto bytes = load(name);
  if (bytes.empty()) return state.SkipWithError("corpus file missing");
  for (auto _ : state) {
    // The result is created and destroyed within the iteration, so allocating and freeing its
    // pixels is part of the time.
    auto img = png ? image::decoders::decode_png(bytes) : image::decoders::decode_jpeg(bytes);
    if (!img) return state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img->data.data());
  }
}

void bare_png(benchmark::State& state, const char* name) {
  const auto bytes = load(name);
  if (bytes.empty()) return state.SkipWithError("corpus file missing");
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    std::size_t size = 0;
    // The size query and the decode must name the same format, or out would have the wrong length.
    // SPNG_FMT_PNG keeps the file's own layout and depth, so 16-bit samples are not narrowed.
    spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    std::vector<std::uint8_t> out(size);
    spng_decode_image(ctx, out.data(), size, SPNG_FMT_PNG, 0);
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
}

void bare_jpeg(benchmark::State& state, const char* name) {
  const auto bytes = load(name);
  if (bytes.empty()) return state.SkipWithError("corpus file missing");
  for (auto _ : state) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    // Must be set before jpeg_create_decompress, which already reports its errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    jpeg_read_header(&c, TRUE);
    // Has to come after jpeg_read_header, which sets a default, and before jpeg_start_decompress,
    // which fixes the output. The buffer's 3 bytes per pixel depend on it.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.output_width) * c.output_height * 3);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out.data() + static_cast<std::size_t>(c.output_scanline) * c.output_width * 3;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(ours, png_kodim03, "png_kodim03.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_png, png_kodim03, "png_kodim03.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, png_art_gulp_alpha, "png_art_gulp_alpha.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_png, png_art_gulp_alpha, "png_art_gulp_alpha.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, png_16bit, "png_vips_sample_16bit.png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_png, png_16bit, "png_vips_sample_16bit.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, jpg_dune, "jpg_dune.jpg", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_jpeg, jpg_dune, "jpg_dune.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, jpg_elephants_3840, "jpg_elephants_3840.jpg", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_jpeg, jpg_elephants_3840, "jpg_elephants_3840.jpg")->Unit(benchmark::kMillisecond);
