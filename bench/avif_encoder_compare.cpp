// AVIF output before and after a change of AV1 encoder, in one run, with ratios.
//
//   avif_encoder_compare tune BEFORE [SPEED...]
//     How libaom's quantiser map and speed tier were chosen. Photos, art and screenshots
//     from the corpus, cut to at most 768 x 512 from their middle, are converted by BEFORE
//     (a pixmint binary) at levels 0, 25, 50, 75 and 100. For each of its files, our
//     encoder at each colour SPEED (default 4 to 7; alpha stays at its own) is run over neighbouring quantisers until two
//     bracket that file's size; between them (linear in log size) come the quantiser that
//     gives the same size and the PSNR at that size. Printed: per image and level the size
//     with the quantiser our map gives (ratio to BEFORE), the quantiser of equal size, and
//     the PSNR difference at equal size (ours minus BEFORE) for every speed; then per level
//     the median quantiser of equal size (the points of the map) and the total size
//     ratio; and per speed the worst PSNR difference. PIXMINT_IMAGES (comma-separated
//     corpus names) and PIXMINT_LEVELS narrow the set; PIXMINT_BEFORE_CACHE keeps BEFORE's
//     files for reruns.
//
//   avif_encoder_compare compare BEFORE AFTER [FILE...]
//     Both binaries convert the same PNG files to AVIF at levels 25, 50, 75 and 100, each
//     run a process of its own: bytes, wall and CPU seconds, peak resident memory, and SSIM
//     (luma, 8 x 8 windows) and PSNR of the decoded result against the source, as a table
//     and as ratios (AFTER / BEFORE). Without FILEs: a set of corpus images and a
//     6000 x 4000 photo made here from a corpus photo with ImageMagick. PIXMINT_LEVELS
//     (e.g. "75") narrows the levels, PIXMINT_BIG_LEVELS those of the 24-megapixel photo.
//
// Run it with nice on a shared machine; CPU seconds are the figure to compare when busy.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compression/avif.hpp"
#include "compression/output_format.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "peer_process.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes load(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("pixmint-avif-compare-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Rgba {
  std::uint32_t w = 0, h = 0;
  Bytes px;  // 8-bit RGBA
  bool alpha = false;
};

std::optional<Rgba> decode_file(const Bytes& bytes) {
  auto format = image::detect_format(bytes);
  if (!format) return std::nullopt;
  auto img = image::decoders::decode(*format, bytes);
  if (!img) return std::nullopt;
  Rgba r{img->width, img->height, image::to_rgba8(*img), false};
  for (std::size_t i = 3; i < r.px.size(); i += 4) r.alpha |= r.px[i] != 255;
  return r;
}

Rgba crop_middle(const Rgba& in, std::uint32_t cw, std::uint32_t ch) {
  cw = std::min(cw, in.w);
  ch = std::min(ch, in.h);
  Rgba out{cw, ch, Bytes(std::size_t{cw} * ch * 4), false};
  const std::uint32_t x0 = (in.w - cw) / 2, y0 = (in.h - ch) / 2;
  for (std::uint32_t y = 0; y < ch; ++y) {
    std::copy_n(in.px.begin() + ((std::size_t{y0} + y) * in.w + x0) * 4, std::size_t{cw} * 4,
                out.px.begin() + std::size_t{y} * cw * 4);
  }
  for (std::size_t i = 3; i < out.px.size(); i += 4) out.alpha |= out.px[i] != 255;
  return out;
}

// PAM keeps alpha; pixmint reads it as any other source.
fs::path write_pam(const Rgba& img, const std::string& name) {
  const fs::path p = scratch() / (name + ".pam");
  std::ofstream f(p, std::ios::binary);
  f << "P7\nWIDTH " << img.w << "\nHEIGHT " << img.h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  f.write(reinterpret_cast<const char*>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
  return p;
}

// Over R, G, B (and A when the source has transparency).
double psnr(const Rgba& a, const Rgba& b) {
  if (a.w != b.w || a.h != b.h) return 0;
  const int channels = a.alpha ? 4 : 3;
  double se = 0;
  for (std::size_t i = 0; i < a.px.size(); i += 4) {
    for (int c = 0; c < channels; ++c) {
      const double d = double(a.px[i + c]) - double(b.px[i + c]);
      se += d * d;
    }
  }
  const double mse = se / (double(a.w) * a.h * channels);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean SSIM of BT.601 luma over 8 x 8 windows, a step of 4 apart.
double ssim(const Rgba& a, const Rgba& b) {
  if (a.w != b.w || a.h != b.h || a.w < 8 || a.h < 8) return 0;
  const auto luma = [](const Rgba& im) {
    std::vector<float> y(std::size_t{im.w} * im.h);
    for (std::size_t i = 0; i < y.size(); ++i) {
      y[i] = 0.299f * im.px[i * 4] + 0.587f * im.px[i * 4 + 1] + 0.114f * im.px[i * 4 + 2];
    }
    return y;
  };
  const std::vector<float> ya = luma(a), yb = luma(b);
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y + 8 <= a.h; y += 4) {
    for (std::uint32_t x = 0; x + 8 <= a.w; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (std::uint32_t j = 0; j < 8; ++j) {
        for (std::uint32_t i = 0; i < 8; ++i) {
          const double va = ya[std::size_t{y + j} * a.w + x + i], vb = yb[std::size_t{y + j} * a.w + x + i];
          sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
      }
      const double ma = sa / 64, mb = sb / 64;
      const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
      sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++n;
    }
  }
  return sum / double(n);
}

std::vector<int> levels_from_env(const char* name, std::vector<int> fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::vector<int> out;
  std::stringstream s(v);
  for (int l; s >> l;) {
    out.push_back(l);
    if (s.peek() == ',') s.ignore();
  }
  return out;
}

// What `pixmint compress --format avif --level L --out DIR FILE` wrote, if it is an AVIF.
std::optional<Bytes> convert(const std::string& binary, const fs::path& file, int level, const fs::path& out_dir,
                             bench::ProcessRun* run = nullptr) {
  fs::create_directories(out_dir);
  const fs::path out = out_dir / (file.stem().string() + "-compressed.avif");
  fs::remove(out);
  const bench::ProcessRun r = bench::run_process(
      {binary, "compress", "--format", "avif", "--level", std::to_string(level), "--out", out_dir.string(), file.string()});
  if (run) *run = r;
  if (r.exit_code != 0 || !fs::exists(out)) return std::nullopt;
  Bytes b = load(out);
  if (b.size() < 12 || std::string(b.begin() + 4, b.begin() + 12) != "ftypavif") return std::nullopt;  // source kept
  return b;
}

// ---- tune ----------------------------------------------------------------------------------

// The corpus's still images.
const char* const kTuneSet[] = {
    "png_kodim03.png",        "png_kodim08.png",           "jpg_dune.jpg",           "jpg_ladybird.jpg",
    "jpg_raindrops.jpg",      "jpg_elephants_3840.jpg",    "jpg_saw_flickr.jpg",     "webp_gallery_4.webp",
    "webp_wood_d.webp",       "png_vips_sample_16bit.png", "png_ui_shell_appts.png", "png_ui_screenshot_tool.png",
    "png_ui_plasma_preview.png", "png_diagram_bw.png",     "webp_truchet_l.webp",    "png_art_gulp_alpha.png",
    "png_bird_alpha.png",     "webp_gallery3_5_alpha.webp", "png_art_emerald_alpha.png", "png_art_arc_alpha.png",
    "png_blackbug_alpha.png"};
const int kTuneLevels[] = {0, 25, 50, 75, 100};

struct Point {
  int quantizer;
  double bytes, psnr;
};

int run_tune(const std::string& before, std::vector<int> speeds) {
  if (speeds.empty()) speeds = {4, 5, 6, 7};
  const fs::path corpus = PIXMINT_CORPUS;
  std::map<int, std::vector<double>> equal_q;                      // level -> quantiser of equal size
  std::map<int, std::pair<double, double>> level_bytes;            // level -> (ours at map, before)
  std::map<int, double> worst_db;                                  // speed -> worst difference
  std::map<int, std::string> worst_at;
  std::printf("%-28s %5s %9s %7s | %9s %6s %7s", "image", "level", "before B", "dB", "map B", "ratio", "eq q");
  for (int s : speeds) std::printf(" | s%d eq-q   dB", s);
  std::printf("\n");
  std::vector<std::string> names(std::begin(kTuneSet), std::end(kTuneSet));
  if (const char* only = std::getenv("PIXMINT_IMAGES"); only && *only) {  // comma-separated corpus names
    names.clear();
    std::stringstream list(only);
    for (std::string n; std::getline(list, n, ',');) names.push_back(n);
  }
  for (const std::string& name_text : names) {
    const char* name = name_text.c_str();
    auto decoded = decode_file(load(corpus / name));
    if (!decoded) {
      std::fprintf(stderr, "skipped %s: does not decode\n", name);
      continue;
    }
    const Rgba src = crop_middle(*decoded, 768, 512);
    const fs::path pam = write_pam(src, fs::path(name).stem().string());
    for (int level : levels_from_env("PIXMINT_LEVELS", std::vector<int>(std::begin(kTuneLevels), std::end(kTuneLevels)))) {
      // BEFORE's files are kept between runs in PIXMINT_BEFORE_CACHE when it is set.
      const char* cache = std::getenv("PIXMINT_BEFORE_CACHE");
      const fs::path cached = cache ? fs::path(cache) / (fs::path(name).stem().string() + "-" + std::to_string(level) + ".avif")
                                    : fs::path();
      std::optional<Bytes> ref;
      if (cache && fs::exists(cached)) {
        ref = load(cached);
      } else {
        ref = convert(before, pam, level, scratch() / "before");
        if (ref && cache) {
          fs::create_directories(cache);
          std::ofstream(cached, std::ios::binary).write(reinterpret_cast<const char*>(ref->data()), static_cast<std::streamsize>(ref->size()));
        }
      }
      if (!ref) {
        std::fprintf(stderr, "skipped %s at %d: BEFORE gave no AVIF\n", name, level);
        continue;
      }
      auto ref_img = decode_file(*ref);
      if (!ref_img) continue;
      ref_img->alpha = src.alpha;
      const double ref_bytes = double(ref->size()), ref_db = psnr(src, *ref_img);
      const float q = compression::lossy_quality(static_cast<std::uint8_t>(level));
      const compression::avif::EncoderSettings mapped = compression::avif::settings_for(q);

      std::printf("%-28s %5d %9.0f %7.2f |", name, level, ref_bytes, ref_db);
      std::string speed_cells;
      double map_bytes = 0, eq_q_main = -1;
      for (std::size_t si = 0; si < speeds.size(); ++si) {
        const int speed = speeds[si];
        std::map<int, Point> seen;
        const auto at = [&](int quantizer) -> const Point& {
          auto it = seen.find(quantizer);
          if (it != seen.end()) return it->second;
          compression::avif::EncoderSettings s = mapped;
          s.color_quantizer = quantizer;
          s.speed = speed;
          auto file = compression::avif::encode_rgba8(src.px, src.w, src.h, s);
          Point p{quantizer, 0, 0};
          if (file) {
            auto back = decode_file(*file);
            if (back) {
              back->alpha = src.alpha;
              p = {quantizer, double(file->size()), psnr(src, *back)};
            }
          }
          return seen.emplace(quantizer, p).first->second;
        };
        // Walk from the mapped quantiser towards BEFORE's size until two bracket it.
        int lo = mapped.color_quantizer;
        const bool smaller_wanted = at(lo).bytes > ref_bytes;
        int hi = lo;
        while (true) {
          const int next = smaller_wanted ? hi + 1 : lo - 1;
          if (next < 0 || next > 63) break;
          if (smaller_wanted) hi = next; else lo = next;
          if (smaller_wanted ? at(hi).bytes <= ref_bytes : at(lo).bytes >= ref_bytes) break;
        }
        const Point& a = at(lo);  // the larger file
        const Point& b = at(hi);
        double eq_q = lo, eq_db = a.psnr;
        if (hi != lo && a.bytes != b.bytes) {
          const double t = std::clamp((std::log(a.bytes) - std::log(ref_bytes)) / (std::log(a.bytes) - std::log(b.bytes)), 0.0, 1.0);
          eq_q = lo + t * (hi - lo);
          eq_db = a.psnr + t * (b.psnr - a.psnr);
        }
        const double diff = eq_db - ref_db;
        if (!worst_db.count(speed) || diff < worst_db[speed]) {
          worst_db[speed] = diff;
          worst_at[speed] = std::string(name) + " level " + std::to_string(level);
        }
        char cell[64];
        std::snprintf(cell, sizeof cell, " | %8.2f %+5.2f", eq_q, diff);
        speed_cells += cell;
        if (speed == compression::avif::kSpeed || (si == 0 && eq_q_main < 0)) {
          map_bytes = at(mapped.color_quantizer).bytes;
          eq_q_main = eq_q;
        }
      }
      std::printf(" %9.0f %6.3f %7.2f%s\n", map_bytes, map_bytes / ref_bytes, eq_q_main, speed_cells.c_str());
      std::fflush(stdout);
      equal_q[level].push_back(eq_q_main);
      level_bytes[level].first += map_bytes;
      level_bytes[level].second += ref_bytes;
    }
  }
  const bool has_ours = std::find(speeds.begin(), speeds.end(), compression::avif::kSpeed) != speeds.end();
  std::printf("\nlevel  our quantiser  median eq q (speed %d)  mapped q  total size ratio\n",
              has_ours ? compression::avif::kSpeed : speeds.front());
  for (auto& [level, qs] : equal_q) {
    std::sort(qs.begin(), qs.end());
    const float q = compression::lossy_quality(static_cast<std::uint8_t>(level));
    std::printf("%5d  %13d  %21.2f  %8d  %16.3f\n", level, compression::avif::quality_to_quantizer(q), qs[qs.size() / 2],
                compression::avif::settings_for(q).color_quantizer, level_bytes[level].first / level_bytes[level].second);
  }
  std::printf("\nspeed  worst dB at equal size\n");
  for (auto& [speed, d] : worst_db) std::printf("%5d  %+6.2f  (%s)\n", speed, d, worst_at[speed].c_str());
  return 0;
}

// ---- compare -------------------------------------------------------------------------------

const char* const kCompareSet[] = {"png_kodim03.png",       "jpg_dune.jpg",           "jpg_ladybird.jpg",
                                   "png_ui_shell_appts.png", "png_art_gulp_alpha.png", "png_bird_alpha.png",
                                   "webp_gallery_4.webp",    "jpg_elephants_3840.jpg"};

struct Side {
  bool ok = false;
  double bytes = 0, wall_s = 0, cpu_s = 0, peak_mib = 0, ssim = 0, psnr = 0;
};

Side measure(const std::string& binary, const fs::path& png, const Rgba& src, int level, const fs::path& out) {
  Side s;
  bench::ProcessRun run;
  auto file = convert(binary, png, level, out, &run);
  if (!file) return s;
  auto back = decode_file(*file);
  if (!back) return s;
  back->alpha = src.alpha;
  s = {true, double(file->size()), run.wall_ms / 1e3, run.cpu_ms / 1e3, run.peak_mib, ssim(src, *back), psnr(src, *back)};
  return s;
}

int run_compare(const std::string& before, const std::string& after, std::vector<std::string> files) {
  const fs::path corpus = PIXMINT_CORPUS;
  std::vector<std::pair<fs::path, bool>> pngs;  // file, is the big photo
  if (files.empty()) {
    for (const char* name : kCompareSet) files.push_back((corpus / name).string());
    const fs::path big = scratch() / "photo_6000x4000.png";
    const std::string cmd = "convert '" + (corpus / "jpg_elephants_3840.jpg").string() +
                            "' -resize 6000x4000^ -gravity center -extent 6000x4000 '" + big.string() + "'";
    if (std::system(cmd.c_str()) == 0) pngs.emplace_back(big, true);
    else std::fprintf(stderr, "no 24-megapixel photo: ImageMagick's convert failed\n");
  }
  std::vector<std::pair<fs::path, bool>> sources;
  for (const auto& f : files) {
    // The same pixels as PNG for both sides, so that neither keeps a smaller source.
    const fs::path png = scratch() / (fs::path(f).stem().string() + ".png");
    const std::string cmd = "convert '" + f + "[0]' '" + png.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "skipped %s: convert failed\n", f.c_str());
      continue;
    }
    sources.emplace_back(png, false);
  }
  sources.insert(sources.end(), pngs.begin(), pngs.end());

  const std::vector<int> levels = levels_from_env("PIXMINT_LEVELS", {25, 50, 75, 100});
  const std::vector<int> big_levels = levels_from_env("PIXMINT_BIG_LEVELS", levels);
  std::printf("%-26s %5s | %10s %8s %8s %7s %7s %6s | %10s %8s %8s %7s %7s %6s | %6s %6s %6s %6s %8s\n", "image",
              "level", "before B", "wall s", "cpu s", "MiB", "SSIM", "dB", "after B", "wall s", "cpu s", "MiB", "SSIM",
              "dB", "bytes", "wall", "cpu", "peak", "dSSIM");
  std::map<int, std::pair<Side, Side>> totals;
  for (const auto& [png, big] : sources) {
    auto src = decode_file(load(png));
    if (!src) continue;
    for (int level : big ? big_levels : levels) {
      const Side b = measure(before, png, *src, level, scratch() / "before");
      const Side a = measure(after, png, *src, level, scratch() / "after");
      if (!a.ok || !b.ok) {
        std::printf("%-26s %5d | %s\n", png.filename().c_str(), level, !b.ok ? "BEFORE failed" : "AFTER failed");
        continue;
      }
      std::printf("%-26s %5d | %10.0f %8.2f %8.2f %7.0f %7.4f %6.2f | %10.0f %8.2f %8.2f %7.0f %7.4f %6.2f | %6.3f %6.3f "
                  "%6.3f %6.3f %+8.4f\n",
                  png.filename().c_str(), level, b.bytes, b.wall_s, b.cpu_s, b.peak_mib, b.ssim, b.psnr, a.bytes, a.wall_s,
                  a.cpu_s, a.peak_mib, a.ssim, a.psnr, a.bytes / b.bytes, a.wall_s / b.wall_s, a.cpu_s / b.cpu_s,
                  a.peak_mib / b.peak_mib, a.ssim - b.ssim);
      std::fflush(stdout);
      if (!big) {
        auto& [tb, ta] = totals[level];
        tb.bytes += b.bytes, tb.cpu_s += b.cpu_s, tb.wall_s += b.wall_s;
        ta.bytes += a.bytes, ta.cpu_s += a.cpu_s, ta.wall_s += a.wall_s;
      }
    }
  }
  std::printf("\nset without the 24-megapixel photo, per level: ratios AFTER / BEFORE\nlevel   bytes    cpu   wall\n");
  for (auto& [level, t] : totals) {
    std::printf("%5d  %6.3f %6.3f %6.3f\n", level, t.second.bytes / t.first.bytes, t.second.cpu_s / t.first.cpu_s,
                t.second.wall_s / t.first.wall_s);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  int rc = 2;
  if (args.size() >= 2 && args[0] == "tune") {
    std::vector<int> speeds;
    for (std::size_t i = 2; i < args.size(); ++i) speeds.push_back(std::atoi(args[i].c_str()));
    rc = run_tune(args[1], speeds);
  } else if (args.size() >= 3 && args[0] == "compare") {
    rc = run_compare(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  } else {
    std::fprintf(stderr, "usage: avif_encoder_compare tune BEFORE [SPEED...]\n"
                         "       avif_encoder_compare compare BEFORE AFTER [FILE...]\n");
  }
  fs::remove_all(scratch());
  return rc;
}
