// Our lossy encoders side by side with the reference tools on the same pixels, in one
// run, with ratios (ours / theirs) printed at the end:
//   JPEG: compression::jpeg against mozjpeg's own cjpeg, built from the same source, at
//         the same integer quality;
//   WebP: compression::webp against cwebp -q with the same q;
//   AVIF: colour and alpha encoded in parallel against one after the other, and against
//         avifenc (rav1e and aom, 10-bit 4:4:4) at our speed and quantisers.
// The tools run as processes (time includes their start and reading a PNM/PNG file);
// ours run in-process from decoded pixels.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "compression/avif.hpp"
#include "compression/jpeg.hpp"
#include "compression/png/png.hpp"
#include "compression/webp.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Times lossy encoders on the same corpus pixels and prints how they compare. source() decodes a
// file once, caches it and also writes it to disk, so in-process runs take the pixels while the
// tools are given a path. The benchmarks set their wall time by hand and add "bytes" and "cpu_ms"
// counters, which RatioReporter stores under the benchmark's name and pairs after the last run.
// The names are therefore part of the logic, not just labels.
constexpr float kQuality = 45.0f;  // what the page's default level gives

// A file that cannot be opened gives an empty vector, which source() turns into a null result.
Bytes load(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The directory is made on the first call and shared from then on; the process id keeps runs going
// on at the same time apart. main deletes it at the end.
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("pixmint-lossy-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Entries live in source()'s cache and are handed out as const pointers. file stays the corpus
// file itself unless a crop was made, when it names the PNG written to scratch().
struct Source {
  fs::path file;  // the same pixels as PNG (for avifenc)
  image::DecodedImage img;
  fs::path pnm;  // the same pixels as PPM (RGB) or PAM (RGBA)
};

// The middle crop_w x crop_h of an 8-bit RGBA image (AV1 at speed 4 is slow).
image::DecodedImage crop_middle(const image::DecodedImage& in, std::uint32_t crop_w, std::uint32_t crop_h) {
  const Bytes rgba = image::to_rgba8(in);
  image::DecodedImage out = *image::DecodedImage::allocate(crop_w, crop_h, image::PixelLayout::Rgba8);
  // The crop must not exceed the image, or these unsigned subtractions would wrap; source() checks
  // that before calling. An odd remainder goes to the right or bottom: a width of 1001 cropped to
  // 768 leaves 116 columns on the left and 117 on the right.
  const std::size_t x0 = (in.width - crop_w) / 2, y0 = (in.height - crop_h) / 2;
  for (std::size_t y = 0; y < crop_h; ++y) {
    // The offset is worked out in pixels and then multiplied by 4 bytes. With width 1000, x0 = 116
    // and y0 + y = 10 it is (10000 + 116) * 4 = 40464.
    std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(((y0 + y) * in.width + x0) * 4), crop_w * 4,
                out.data.begin() + static_cast<std::ptrdiff_t>(y * crop_w * 4));
  }
  return out;
}

// Returns null when the file is missing, unrecognised or fails to decode. Failures are not cached,
// so the next call tries again.
const Source* source(const std::string& name, std::uint32_t crop_w = 0, std::uint32_t crop_h = 0) {
  // A std::map never moves its nodes, so pointers returned earlier stay valid as more sources are
  // added.
  static std::map<std::string, Source> cache;
  const std::string key = name + "/" + std::to_string(crop_w) + "x" + std::to_string(crop_h);
  if (auto it = cache.find(key); it != cache.end()) return &it->second;
  Source s;
  s.file = fs::path(PIXMINT_CORPUS) / name;
  const Bytes bytes = load(s.file);
  if (bytes.empty()) return nullptr;
  auto format = image::detect_format(bytes);
  if (!format) return nullptr;
  auto img = image::decoders::decode(*format, bytes);
  if (!img) return nullptr;
  s.img = std::move(*img);
  // With the default sizes of 0, or when the crop does not fit, the whole image is used.
  if (crop_w > 0 && crop_w <= s.img.width && crop_h <= s.img.height) {
    s.img = crop_middle(s.img, crop_w, crop_h);
    Bytes png;
    if (!compression::png::encode_rgba8(s.img, png)) return nullptr;
    s.file = scratch() / (fs::path(name).stem().string() + "-crop.png");
    // The temporary stream closes at the end of this statement, so the PNG is flushed before a
    // tool opens it.
    std::ofstream(s.file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<std::streamsize>(png.size()));
  }
  // Decided by the layout alone, so an opaque image stored with an alpha channel is still written
  // as PAM.
  const bool alpha = image::has_alpha(s.img.layout);
  const Bytes px = alpha ? image::to_rgba8(s.img) : image::to_rgb8(s.img);
  s.pnm = scratch() / (fs::path(name).stem().string() + (alpha ? ".pam" : ".ppm"));
  // Closed when the function returns, which is before the caller can start a tool on the file.
  std::ofstream out(s.pnm, std::ios::binary);
  const std::string dims = std::to_string(s.img.width) + " " + std::to_string(s.img.height);
  if (alpha) {
    out << "P7\nWIDTH " << s.img.width << "\nHEIGHT " << s.img.height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  } else {
    out << "P6\n" << dims << "\n255\n";
  }
  out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
  return &cache.emplace(key, std::move(s)).first->second;
}

// CPU seconds of this process (all threads) and of its waited-for children: on a shared
// machine these compare better than wall time.
double own_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
// A child's time is added only once it has been waited for. std::system waits before it returns,
// so the difference around that call covers the shell and the tool it ran.
double children_cpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Runs a tool once per iteration, timing the process, and reports its output size.
void tool(benchmark::State& state, const std::string& command, const fs::path& output) {
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = children_cpu();
    const auto start = std::chrono::steady_clock::now();
    // The time includes the shell that std::system starts. Output is discarded so that it does not
    // mix with the benchmark table.
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    const auto end = std::chrono::steady_clock::now();
    cpu += children_cpu() - cpu_start;
    if (rc != 0) return state.SkipWithError(("failed: " + command).c_str());
    // The registrations use UseManualTime, so this value is what the library reports and uses to
    // choose the iteration count.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // Read after the loop, so this is the size of the last iteration's file.
  state.counters["bytes"] = static_cast<double>(fs::file_size(output));
  // cpu is a sum in seconds over the iterations: 0.6 s over 3 of them is reported as 200 ms.
  state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

void jpeg_ours(benchmark::State& state, const char* name) {
  const Source* s = source(name);
  if (!s) return state.SkipWithError("corpus file missing");
  // Converted once outside the loop, so the timing covers only the encoder.
  const Bytes rgb = image::to_rgb8(s->img);
  std::size_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = own_cpu();
    const auto start = std::chrono::steady_clock::now();
    auto out = compression::jpeg::compress_image_data(rgb, s->img.width, s->img.height,
                                                      compression::jpeg::ColorSpace::Rgb, 3, kQuality);
    const auto end = std::chrono::steady_clock::now();
    // The CPU clock is read just outside the wall-clock readings, and covers all threads of the
    // process.
    cpu += own_cpu() - cpu_start;
    if (!out) return state.SkipWithError(out.error().c_str());
    size = out->size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

void jpeg_cjpeg(benchmark::State& state, const char* name) {
  const Source* s = source(name);
  if (!s) return state.SkipWithError("corpus file missing");
  const fs::path out = scratch() / "cjpeg.jpg";
  // The cast makes the option read "45" rather than "45.000000". A fractional kQuality would be
  // cut here but not in jpeg_ours, and the two would no longer run at the same quality.
  tool(state,
       std::string(PIXMINT_MOZJPEG_CJPEG) + " -quality " + std::to_string(static_cast<int>(kQuality)) + " -outfile '" +
           out.string() + "' '" + s->pnm.string() + "'",
       out);
}

void webp_ours(benchmark::State& state, const char* name) {
  const Source* s = source(name);
  if (!s) return state.SkipWithError("corpus file missing");
  std::size_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = own_cpu();
    const auto start = std::chrono::steady_clock::now();
    // Takes the decoded image as it is, so any pixel conversion inside compress counts towards the
    // time, unlike in jpeg_ours.
    auto out = compression::webp::compress(s->img, kQuality);
    const auto end = std::chrono::steady_clock::now();
    cpu += own_cpu() - cpu_start;
    if (!out) return state.SkipWithError(out.error().c_str());
    size = out->size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

void webp_cwebp(benchmark::State& state, const char* name) {
  const Source* s = source(name);
  if (!s) return state.SkipWithError("corpus file missing");
  const fs::path out = scratch() / "cwebp.webp";
  tool(state, "cwebp -quiet -q " + std::to_string(static_cast<int>(kQuality)) + " '" + s->pnm.string() + "' -o '" +
                  out.string() + "'",
       out);
}

// The registered names below spell out 768x480 by hand and have to change along with these.
constexpr std::uint32_t kAvifCropW = 768, kAvifCropH = 480;

void avif_ours(benchmark::State& state, const char* name, compression::avif::PlaneSchedule schedule) {
  const Source* s = source(name, kAvifCropW, kAvifCropH);
  if (!s) return state.SkipWithError("corpus file missing");
  const Bytes rgba = image::to_rgba8(s->img);
  std::size_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    // own_cpu adds up all threads, so work spread over threads can shorten the wall time without
    // lowering this figure.
    const double cpu_start = own_cpu();
    const auto start = std::chrono::steady_clock::now();
    auto out = compression::avif::encode_rgba8(rgba, s->img.width, s->img.height, kQuality, schedule);
    const auto end = std::chrono::steady_clock::now();
    cpu += own_cpu() - cpu_start;
    if (!out) return state.SkipWithError(out.error().c_str());
    size = out->size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

// avifenc takes quantisers on libaom's 0-63 scale: the ones our encoder is given, at our speed.
void avif_avifenc(benchmark::State& state, const char* name, const char* codec) {
  // Asks for the same crop as avif_ours, so both share one cache entry and avifenc reads the
  // cropped PNG.
  const Source* s = source(name, kAvifCropW, kAvifCropH);
  if (!s) return state.SkipWithError("corpus file missing");
  const auto settings = compression::avif::settings_for(kQuality);
  // Each value is passed as both minimum and maximum, which leaves avifenc no room to choose
  // another quantiser.
  const int q = settings.color_quantizer, qa = settings.alpha_quantizer;
  // Both codecs write to this one name. That works because tool() reads the size before the next
  // benchmark overwrites the file.
  const fs::path out = scratch() / "avifenc.avif";
  tool(state,
       std::string("avifenc -c ") + codec + " -s " + std::to_string(settings.speed) + " -j all -d 10 -y 444 --min " +
           std::to_string(q) + " --max " +
           std::to_string(q) + " --minalpha " + std::to_string(qa) + " --maxalpha " + std::to_string(qa) + " '" +
           s->file.string() + "' '" + out.string() + "'",
       out);
}

// Prints ours/theirs ratios of time and size for each benchmark pair after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes are used only on a terminal; redirected output keeps the table without them.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Failed runs have no usable figures, and aggregate rows such as mean or median would
      // otherwise be stored as separate benchmarks.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto counter = [&](const char* key) {
        const auto it = r.counters.find(key);
        // A missing counter counts as 0, which the ratio below turns into 0 instead of dividing by
        // it.
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      // The time is per iteration in the benchmark's own unit, so two paired benchmarks must be
      // registered with the same unit. A repeated run of the same name replaces the earlier
      // figures.
      results_[r.benchmark_name()] = {r.GetAdjustedRealTime(), counter("cpu_ms"), counter("bytes")};
    }
  }
  // Tries every ordered pair of results. pair() accepts only our run as the first name, so a
  // comparison is printed once and not also upside down.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (ours / theirs): wall time, CPU time, size\n");
    for (const auto& [name, mine] : results_) {
      for (const auto& [other, theirs] : results_) {
        if (name == other || !pair(name, other)) continue;
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("  %-36s vs %-36s wall %.2fx  cpu %.2fx  size %.4fx\n", name.c_str(), other.c_str(),
                    ratio(mine.wall, theirs.wall), ratio(mine.cpu, theirs.cpu), ratio(mine.bytes, theirs.bytes));
      }
    }
  }

 private:
  // "jpeg_ours/x" pairs with "jpeg_cjpeg/x"; "avif_parallel/x" with the other AVIF runs of x.
  static bool pair(const std::string& a, const std::string& b) {
    const auto family = [](const std::string& n) { return n.substr(0, n.find('_')); };
    // Takes everything after the first slash, including the suffixes the library adds for
    // iteration count and manual time. Both sides of a pair therefore need the same such options,
    // or they stop matching.
    const auto image = [](const std::string& n) { return n.substr(n.find('/') + 1); };
    // "avif_parallel/x" counts as ours and "avif_sequential/x" does not, so the sequential run
    // serves as a reference beside the two avifenc runs.
    const bool a_ours = a.find("_ours/") != std::string::npos || a.find("_parallel/") != std::string::npos;
    return a_ours && family(a) == family(b) && image(a) == image(b) && b.find("_ours/") == std::string::npos &&
           b.find("_parallel/") == std::string::npos;
  }
  struct Figures {
    double wall, cpu, bytes;
  };
  std::map<std::string, Figures> results_;
};

}  // namespace

// The second argument becomes the part after the slash, here "jpeg_ours/kodim03", and must be the
// same for both sides of a comparison.
BENCHMARK_CAPTURE(jpeg_ours, kodim03, "png_kodim03.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(jpeg_cjpeg, kodim03, "png_kodim03.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(jpeg_ours, dune, "jpg_dune.jpg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(jpeg_cjpeg, dune, "jpg_dune.jpg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(webp_ours, kodim03, "png_kodim03.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(webp_cwebp, kodim03, "png_kodim03.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(webp_ours, bird_alpha, "png_bird_alpha.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(webp_cwebp, bird_alpha, "png_bird_alpha.png")->UseManualTime()->Unit(benchmark::kMillisecond);
// A translucent image, so that there is an alpha plane to encode beside the colour.
BENCHMARK_CAPTURE(avif_ours, parallel, "png_art_gulp_alpha.png", compression::avif::PlaneSchedule::Parallel)
    ->Name("avif_parallel/gulp_alpha_768x480")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// The default name would be "avif_ours/sequential", which pair() takes for one of ours and never
// as a reference. Name() moves the variant before the slash and leaves the image after it.
BENCHMARK_CAPTURE(avif_ours, sequential, "png_art_gulp_alpha.png", compression::avif::PlaneSchedule::Sequential)
    ->Name("avif_sequential/gulp_alpha_768x480")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// The codec is joined with a hyphen before the slash, so the family is still "avif" and the image
// part still matches.
BENCHMARK_CAPTURE(avif_avifenc, rav1e, "png_art_gulp_alpha.png", "rav1e")
    ->Name("avif_avifenc-rav1e/gulp_alpha_768x480")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(avif_avifenc, aom, "png_art_gulp_alpha.png", "aom")
    ->Name("avif_avifenc-aom/gulp_alpha_768x480")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Written out instead of using BENCHMARK_MAIN so that RatioReporter can be passed in and the
// scratch files removed afterwards.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // Comes after the runs, since cached sources refer to files in there. With the error code a
  // failed removal does not throw.
  fs::remove_all(scratch(), ec);
  return 0;
}
