// PNG output side by side with peer tools, in one run, on the corpus PNGs:
//   lossless levels 25 and 40   vs  optipng -o2 on the same plain PNG;
//   palette path at level 75    vs  pngquant --speed 1 --quality 0-50, then optipng -o2.
// Sizes in bytes, times in milliseconds (wall clock); totals and ratios at the end.
// Usage: png_peer_compare [corpus dir] [file name filter]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compression/png/png.hpp"
#include "compression/png/prepare.hpp"
#include "image/decoders/decoders.hpp"
#include "peer_process.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

Bytes load(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void save(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// pngquant exits with 99 when the quality asked for cannot be met; that is an answer too.
bool run(const std::vector<std::string>& args) {
  const int code = bench::run_process(args).exit_code;
  return code == 0 || code == 99;
}

struct Totals {
  double ours_bytes = 0, peer_bytes = 0, ours_ms = 0, peer_ms = 0;
  int worse = 0;
};

void report(const char* what, const Totals& t) {
  std::printf("%-12s total bytes ours %.0f peer %.0f (ratio %.3f); time ours %.0f ms peer %.0f ms (ratio %.2f); "
              "images where ours is larger: %d\n",
              what, t.ours_bytes, t.peer_bytes, t.ours_bytes / t.peer_bytes, t.ours_ms, t.peer_ms,
              t.ours_ms / t.peer_ms, t.worse);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? argv[1] : PIXMINT_CORPUS;
  const std::string filter = argc > 2 ? argv[2] : "";
  const fs::path tmp = fs::temp_directory_path() / ("pixmint-png-peer-" + std::to_string(getpid()));
  fs::create_directories(tmp);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const auto name = e.path().filename().string();
    if (e.path().extension() == ".png" && name.find(filter) != std::string::npos) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());

  Totals lossless[2], palette;
  const int levels[2] = {25, 40};
  std::printf("%-28s %5s %10s %10s %9s %9s\n", "image", "level", "ours", "peer", "ours ms", "peer ms");
  for (const auto& path : files) {
    auto img = image::decoders::decode_png(load(path));
    if (!img) {
      std::printf("%s: %s\n", path.filename().c_str(), img.error().c_str());
      continue;
    }
    const auto name = path.stem().string();
    auto plain = compression::png::write_lossless_png(*img);
    if (!plain) return 1;
    const fs::path plain_path = tmp / (name + ".png");
    save(plain_path, *plain);

    // optipng -o2 once on the plain PNG; the same output serves both lossless levels.
    const fs::path opt_path = tmp / (name + "-optipng.png");
    auto t = Clock::now();
    if (!run({"optipng", "-quiet", "-o2", "-out", opt_path.string(), plain_path.string()})) return 2;
    const double opt_ms = ms_since(t);
    const double opt_bytes = static_cast<double>(fs::file_size(opt_path));

    for (int i = 0; i < 2; ++i) {
      t = Clock::now();
      auto ours = compression::png::compress_lossless(*img, static_cast<std::uint8_t>(levels[i]));
      const double ours_ms = ms_since(t);
      if (!ours) return 3;
      // Ours includes writing the plain PNG, which optipng is given ready made.
      std::printf("%-28s %5d %10zu %10.0f %9.0f %9.0f%s\n", name.c_str(), levels[i], ours->size(), opt_bytes, ours_ms,
                  opt_ms, ours->size() > opt_bytes ? "  <- larger" : "");
      lossless[i].ours_bytes += static_cast<double>(ours->size());
      lossless[i].peer_bytes += opt_bytes;
      lossless[i].ours_ms += ours_ms;
      lossless[i].peer_ms += opt_ms;
      lossless[i].worse += ours->size() > opt_bytes;
    }

    // Palette path: the peer pair quantises the same plain PNG, then optimises.
    const fs::path quant_path = tmp / (name + "-pngquant.png");
    const fs::path quant_opt_path = tmp / (name + "-pngquant-optipng.png");
    t = Clock::now();
    bool ok = run({"pngquant", "--speed", "1", "--quality", "0-50", "--force", "--output", quant_path.string(),
                   plain_path.string()});
    ok = ok && run({"optipng", "-quiet", "-o2", "-out", quant_opt_path.string(), quant_path.string()});
    const double peer_ms = ms_since(t);
    if (!ok) return 4;
    const double peer_bytes = static_cast<double>(fs::file_size(quant_opt_path));
    t = Clock::now();
    auto ours = compression::png::compress_lossy(*img, 75);
    const double ours_ms = ms_since(t);
    if (!ours) return 5;
    std::printf("%-28s %5d %10zu %10.0f %9.0f %9.0f%s\n", name.c_str(), 75, ours->size(), peer_bytes, ours_ms, peer_ms,
                ours->size() > peer_bytes ? "  <- larger" : "");
    palette.ours_bytes += static_cast<double>(ours->size());
    palette.peer_bytes += peer_bytes;
    palette.ours_ms += ours_ms;
    palette.peer_ms += peer_ms;
    palette.worse += ours->size() > peer_bytes;
    std::fflush(stdout);
  }
  report("level 25", lossless[0]);
  report("level 40", lossless[1]);
  report("level 75", palette);
  fs::remove_all(tmp);
  return 0;
}
