// Animated GIF re-quantisation side by side with gifsicle, in one run, on the corpus GIFs:
//   level 75 (quality 60, up to 64 colours)  vs  gifsicle -O3 --colors 64;
//   level 25 (quality 85, up to 256 colours) vs  gifsicle -O3 --colors 256.
// Each side runs as a process of its own, so CPU time (user + system) and peak resident
// memory come from the kernel's accounting of that process alone; ours is this program
// re-run with --one, which loads nothing but the GIF path. CPU time is the figure to
// compare on a busy machine; wall time is printed too. The best of several runs is kept.
// Usage: gif_peer_compare [corpus dir] [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compression/gif/simple_quant.hpp"
#include "peer_process.hpp"

namespace fs = std::filesystem;

namespace {

struct Usage {
  double cpu_ms = 1e300, wall_ms = 1e300, peak_mib = 1e300;
  bool ok = true;
};

Usage run(const std::vector<std::string>& args, int runs) {
  Usage best;
  for (int r = 0; r < runs; ++r) {
    const bench::ProcessRun one = bench::run_process(args);
    if (one.exit_code != 0) best.ok = false;
    best.cpu_ms = std::min(best.cpu_ms, one.cpu_ms);
    best.wall_ms = std::min(best.wall_ms, one.wall_ms);
    best.peak_mib = std::min(best.peak_mib, one.peak_mib);
  }
  return best;
}

int one(const char* path, const char* quality, const char* out) {
  auto bytes = compression::gif::simple_quant::compress(path, static_cast<std::uint8_t>(std::atoi(quality)));
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one") return one(argv[2], argv[3], argv[4]);
  const fs::path corpus = argc > 1 ? argv[1] : PIXMINT_CORPUS;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(corpus, ec)) {
    if (e.path().extension() == ".gif") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  const fs::path tmp = fs::temp_directory_path() / ("pixmint-gif-compare-" + std::to_string(::getpid()));
  fs::create_directories(tmp);

  std::printf("%-24s %5s | %9s %9s %8s %9s | %9s %9s %8s %9s | %6s %6s %6s\n", "file", "level", "ours KB", "cpu ms",
              "peak MiB", "wall ms", "gsicle KB", "cpu ms", "peak MiB", "wall ms", "size", "cpu", "peak");
  for (const auto& [level, quality, colours] : {std::tuple{75, 60, 64}, std::tuple{25, 85, 256}}) {
    double sums[6] = {};
    for (const auto& f : files) {
      const fs::path ours_out = tmp / "ours.gif", peer_out = tmp / "peer.gif";
      const Usage ours = run({self, "--one", f.string(), std::to_string(quality), ours_out.string()}, runs);
      const Usage peer = run({"gifsicle", "-O3", "--colors", std::to_string(colours), f.string(), "-o",
                              peer_out.string()},
                             runs);
      if (!ours.ok || !peer.ok) {
        std::printf("%-24s %5d | %s failed\n", f.filename().c_str(), level, ours.ok ? "gifsicle" : "ours");
        continue;
      }
      const double ob = fs::file_size(ours_out) / 1024.0, pb = fs::file_size(peer_out) / 1024.0;
      std::printf("%-24s %5d | %9.1f %9.0f %8.1f %9.0f | %9.1f %9.0f %8.1f %9.0f | %6.2f %6.2f %6.2f\n",
                  f.filename().c_str(), level, ob, ours.cpu_ms, ours.peak_mib, ours.wall_ms, pb, peer.cpu_ms,
                  peer.peak_mib, peer.wall_ms, ob / pb, ours.cpu_ms / peer.cpu_ms, ours.peak_mib / peer.peak_mib);
      const double add[6] = {ob, ours.cpu_ms, ours.wall_ms, pb, peer.cpu_ms, peer.wall_ms};
      for (int i = 0; i < 6; ++i) sums[i] += add[i];
    }
    std::printf("%-24s %5d | %9.1f %9.0f %8s %9.0f | %9.1f %9.0f %8s %9.0f | %6.2f %6.2f\n", "total", level, sums[0],
                sums[1], "", sums[2], sums[3], sums[4], "", sums[5], sums[0] / sums[3], sums[1] / sums[4]);
  }
  const Usage idle = run({self, "--one", "/nonexistent", "60", (tmp / "none.gif").string()}, 1);
  std::printf("(our process alone, loading nothing: %.1f MiB)\n", idle.peak_mib);
  fs::remove_all(tmp);
  return 0;
}
