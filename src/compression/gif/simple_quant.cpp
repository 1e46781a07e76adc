#include "compression/gif/simple_quant.hpp"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "compression/liq.hpp"
#include "compression/gif/scale.hpp"
#include "compression/gif/writer.hpp"
#include "image/decoders/gif_reader.hpp"
#include "image/resize.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::gif::simple_quant {

namespace {


using Bytes = std::vector<std::uint8_t>;
using GifFrameRecord = image::gif::IndexedFrame;

constexpr std::uint32_t kMaxDimension = 8192;
constexpr std::size_t kMaxFrames = 1000;
constexpr std::uint64_t kMaxFrameMemory = 2'147'483'648;  // 2,048 MiB
constexpr std::uint64_t kDecoderMemoryLimit = 50'000'000;  // RGBA bytes of one frame
constexpr std::size_t kReadBuffer = 1 << 16;

using LiqImage = liq::Image;

std::string liq_name(liq_error e) { return liq::error_name(e); }

// The quantiser asks for RGBA a row at a time; the frame stays as indices.
void expand_row(liq_color row_out[], int row, int width, void* user) {
  const auto& rec = *static_cast<const GifFrameRecord*>(user);
  const std::uint8_t* in = rec.indices.data() + std::size_t(row) * rec.frame.width;
  for (int x = 0; x < width; ++x) {
    const auto& c = rec.colours[in[x]];
    row_out[x] = liq_color{c[0], c[1], c[2], c[3]};
  }
}

// The quantiser keeps a pointer to the record, which must outlive the image. It reports a
// refused image without a code: bad dimensions, or no memory for its row table.
Result<LiqImage> make_image(const liq_attr* attr, const GifFrameRecord& rec) {
  const std::uint32_t width = rec.frame.width, height = rec.frame.height;
  if (width == 0 || height == 0 || width > INT_MAX / 4 / height) return fail("ValueOutOfRange");
  LiqImage img(liq_image_create_custom(attr, expand_row, const_cast<GifFrameRecord*>(&rec), static_cast<int>(width),
                                       static_cast<int>(height), 0.0));
  if (!img) return fail("OutOfMemory");
  return img;
}

// What the first reading keeps of a frame: its rectangle and timing, its colours, how many
// pixels use each index, and where its records begin. The pixels themselves are read again
// when needed, so a long animation is never held whole.
struct FrameSurvey {
  image::gif::Frame frame;  // samples empty
  std::array<std::array<std::uint8_t, 4>, 256> colours{};
  std::array<std::uint32_t, 256> uses{};
  std::uint64_t offset = 0;
};

struct Animation {
  image::gif::Reader reader;
  std::vector<FrameSurvey> frames;
  // The leading frames as the survey read them, while they fit kKeptPixels: a small
  // animation is decoded once. reread() copies them; read_chunk() hands them on for good.
  std::vector<GifFrameRecord> kept;
  std::uint32_t width = 0;   // the output's screen
  std::uint32_t height = 0;
  ScreenScale scale{};       // every frame is made smaller as it is read
};

// Pixels of leading frames kept from the survey (one byte each).
constexpr std::uint64_t kKeptPixels = 16'000'000;

std::string memory_text(std::uint32_t w, std::uint32_t h, std::size_t n, std::uint64_t bytes) {
  return "GIF memory usage too high: " + std::to_string(w) + "x" + std::to_string(h) + " with " + std::to_string(n) +
         " frames = " + std::to_string(bytes / 1'048'576) +
         "MB (max: 2048MB). This prevents memory exhaustion and system instability.";
}

// Decodes every frame once, checking the limits after each one as if all were held.
Result<Animation> survey(std::FILE* file, std::uint32_t long_edge) {
  auto reader = image::gif::Reader::open(file);
  if (!reader) return fail("Failed to decode GIF: " + reader.error());
  if (reader->at_end()) return fail("Failed to decode GIF: the file ends before any image data");
  const std::uint32_t w = reader->screen_width();
  const std::uint32_t h = reader->screen_height();
  if (w == 0 || h == 0) return fail("GIF dimensions cannot be zero");
  if (w > kMaxDimension || h > kMaxDimension) {
    return fail("GIF dimensions too large: " + std::to_string(w) + "x" + std::to_string(h) +
                " (max: 8192). This prevents excessive memory usage.");
  }
  const image::Size screen = image::fit_long_edge(w, h, long_edge);
  Animation a{std::move(*reader), {}, {}, screen.width, screen.height, {w, h, screen.width, screen.height}};

  GifFrameRecord scratch;
  std::uint64_t held = 0, kept_pixels = 0;
  bool keeping = true;
  for (;;) {
    const std::uint64_t offset = a.reader.offset();
    GifFrameRecord& rec = keeping ? a.kept.emplace_back() : scratch;
    auto next = a.reader.read_indexed_frame(rec, kDecoderMemoryLimit);
    if (!next) return fail("Failed to read frame: " + next.error());
    if (!*next) {
      if (keeping) a.kept.pop_back();
      break;
    }
    if (auto scaled = scale_frame(rec, a.scale); !scaled) return fail("Failed to read frame: " + scaled.error());
    if (keeping && (kept_pixels += rec.indices.size()) > kKeptPixels) {
      // This frame no longer fits: it and all after it are read again when needed.
      scratch = std::move(a.kept.back());
      a.kept.pop_back();
      keeping = false;
    }
    const GifFrameRecord& got = keeping ? a.kept.back() : scratch;
    // Counted as the RGBA the frame stands for.
    held += got.indices.size() * 4;
    FrameSurvey& f = a.frames.emplace_back();
    f.frame = got.frame;
    f.colours = got.colours;
    f.offset = offset;
    for (const std::uint8_t index : got.indices) ++f.uses[index];
    const std::size_t n = a.frames.size();
    if (n > kMaxFrames) {
      return fail("GIF has too many frames: " + std::to_string(n) +
                  " (max: 1000). This prevents memory exhaustion. Consider using a video format for "
                  "animations with this many frames.");
    }
    const std::uint64_t full_screen = std::uint64_t{n} * w * h * 4;
    if (full_screen > kMaxFrameMemory) return fail(memory_text(w, h, n, full_screen));
    // Frames may reach beyond the screen; those are bounded as well.
    if (held > kMaxFrameMemory) return fail(memory_text(w, h, n, held));
  }
  if (a.frames.empty()) return fail("Failed to decode GIF: the file contains no frames");
  return a;
}

// Reads frame i again into rec, moving the reader only when it is elsewhere; the file must
// still hold what the survey found.
Status reread(Animation& a, std::size_t i, GifFrameRecord& rec) {
  if (i < a.kept.size()) {
    rec = a.kept[i];
    return {};
  }
  const FrameSurvey& f = a.frames[i];
  if (a.reader.offset() != f.offset) {
    if (auto at = a.reader.seek(f.offset); !at) return fail("Failed to read frame: " + at.error());
  }
  auto next = a.reader.read_indexed_frame(rec, kDecoderMemoryLimit);
  if (!next) return fail("Failed to read frame: " + next.error());
  // Scaled as the survey scaled it, so that the same frame compares equal.
  if (*next) {
    if (auto scaled = scale_frame(rec, a.scale); !scaled) return fail("Failed to read frame: " + scaled.error());
  }
  const auto& g = rec.frame;
  if (!*next || g.left != f.frame.left || g.top != f.frame.top || g.width != f.frame.width ||
      g.height != f.frame.height || rec.colours != f.colours) {
    return fail("Failed to read frame: the file changed while it was being read");
  }
  return {};
}

bool has_transparency(const std::vector<FrameSurvey>& frames) {
  for (const auto& f : frames) {
    for (std::size_t i = 0; i < 256; ++i) {
      if (f.uses[i] && f.colours[i][3] < 128) return true;
    }
  }
  return false;
}

// The palette entry closest in colour to an opaque pixel, the transparent one left out.
std::uint8_t nearest_opaque(const std::vector<liq_color>& palette, int transparent_index, const std::uint8_t* px) {
  std::size_t best = 0;
  int best_distance = INT_MAX;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (static_cast<int>(i) == transparent_index) continue;
    const int dr = palette[i].r - px[0], dg = palette[i].g - px[1], db = palette[i].b - px[2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

int max_colours(unsigned q, bool transparent) {
  const int base = q >= 85 ? 256 : q >= 70 ? 128 : 64;
  return transparent ? base - 1 : base;
}

// Distinct opaque colours in the frames, counted up to `enough`.
class ColourCount {
 public:
  ColourCount() : seen_((1u << 24) / 64, 0) {}
  std::size_t add(const FrameSurvey& f, std::size_t enough) {
    for (std::size_t i = 0; i < 256 && count_ < enough; ++i) {
      const std::uint8_t* px = f.colours[i].data();
      if (!f.uses[i] || px[3] < 128) continue;
      const std::uint32_t c = (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
      std::uint64_t& word = seen_[c / 64];
      const std::uint64_t bit = std::uint64_t{1} << (c % 64);
      if (!(word & bit)) {
        word |= bit;
        ++count_;
      }
    }
    return count_;
  }

 private:
  std::vector<std::uint64_t> seen_;
  std::size_t count_ = 0;
};

// Where a frame's colours lie, in cells of 16 levels a channel, each widened by a cell every
// way: a colour near one of the frame's own lands in a marked cell, one far from all does not.
class ColourNeighbourhood {
 public:
  explicit ColourNeighbourhood(const FrameSurvey& f) {
    std::bitset<kCells> own;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* px = f.colours[i].data();
      if (f.uses[i] && px[3] >= 128) own.set(cell(px[0] >> 4, px[1] >> 4, px[2] >> 4));
    }
    for (int r = 0; r < 16; ++r)
      for (int g = 0; g < 16; ++g)
        for (int b = 0; b < 16; ++b) {
          if (!own.test(cell(r, g, b))) continue;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -1; dg <= 1; ++dg)
              for (int db = -1; db <= 1; ++db) {
                const int nr = r + dr, ng = g + dg, nb = b + db;
                if (nr >= 0 && nr < 16 && ng >= 0 && ng < 16 && nb >= 0 && nb < 16) near_.set(cell(nr, ng, nb));
              }
        }
  }

  // Opaque pixels of the frame whose colour lies near, and opaque pixels in all.
  std::pair<std::uint64_t, std::uint64_t> covered(const FrameSurvey& f) const {
    std::uint64_t hit = 0, opaque = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* px = f.colours[i].data();
      if (px[3] < 128) continue;
      opaque += f.uses[i];
      if (near_.test(cell(px[0] >> 4, px[1] >> 4, px[2] >> 4))) hit += f.uses[i];
    }
    return {hit, opaque};
  }

 private:
  static constexpr std::size_t kCells = 16 * 16 * 16;
  static constexpr std::size_t cell(int r, int g, int b) { return static_cast<std::size_t>((r << 8) | (g << 4) | b); }
  std::bitset<kCells> near_;
};

// How many times fewer colours than the whole animation could use leave the middle frame
// unable to stand for it.
constexpr std::size_t kFewColoursFactor = 8;

// The middle frame stands for the animation unless it has no opaque pixel, its colours would
// fill only a small part of the palette that all frames together could use (a frame that
// redraws a small patch, say), or most of the animation's pixels have colours far from all of
// its own (an animation that changes its colours: a palette from one frame would paint every
// frame in that frame's colours). Then every frame's colours build the palette.
bool middle_frame_stands(const std::vector<FrameSurvey>& frames, std::size_t middle, std::size_t limit) {
  ColourCount own;
  const std::size_t m = own.add(frames[middle], std::numeric_limits<std::size_t>::max());
  if (m == 0) return false;
  if (m * kFewColoursFactor < limit) {
    ColourCount all;
    for (const auto& f : frames) {
      if (all.add(f, m * kFewColoursFactor) >= m * kFewColoursFactor) return false;
    }
  }
  const ColourNeighbourhood near(frames[middle]);
  std::uint64_t hit = 0, opaque = 0;
  for (const auto& f : frames) {
    const auto [h, o] = near.covered(f);
    hit += h;
    opaque += o;
  }
  return hit * 2 >= opaque;
}

// Keeps the quantiser's OpenMP team on the calling thread at one thread while it lives: the
// work is spread over frames on the data-parallel pool instead, and per-frame teams spend
// far longer waiting at their barriers than working, worst of all on a busy machine.
class OneQuantiserThread {
 public:
  OneQuantiserThread() : previous_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneQuantiserThread() { omp_set_num_threads(previous_); }
  OneQuantiserThread(const OneQuantiserThread&) = delete;
  OneQuantiserThread& operator=(const OneQuantiserThread&) = delete;

 private:
  int previous_;
};

using LiqResult = liq::QuantResult;

struct Quantised {
  liq::Attr attr;
  LiqImage palette_image;  // reads the palette frame, which outlives it; none for all frames
  std::vector<LiqResult> results;  // identical results, one per remapping worker
  std::vector<liq_color> palette;  // as written; the transparent entry included
  int transparent_index = Writer::kNoTransparency;
};

// The colours of every frame, read again one at a time, for a palette that the middle frame
// cannot give.
Result<liq::Histogram> histogram_of(const liq_attr* attr, Animation& a) {
  liq::Histogram hist(liq_histogram_create(attr));
  if (!hist) return fail("Failed to quantize: OutOfMemory");
  GifFrameRecord rec;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    if (auto ok = reread(a, i, rec); !ok) return fail(ok.error());
    auto image = make_image(attr, rec);
    if (!image) return fail("Failed to create palette image: " + image.error());
    if (liq_error e = liq_histogram_add_image(hist.get(), attr, image->get()); e != LIQ_OK) {
      return fail("Failed to quantize: " + liq_name(e));
    }
  }
  return hist;
}

// Quantises the palette frame (or, when there is none, the colours of all frames) once per
// remapping worker (a result remaps one image at a time). The first result decides; further
// ones are kept only if their palette is the same.
Result<Quantised> quantise(Animation& a, const GifFrameRecord* palette_frame, unsigned q, bool transparent,
                           std::size_t workers) {
  OneQuantiserThread one_thread;
  Quantised out;
  // Speed and gamma stay at their defaults.
  out.attr.reset(liq::create_attr());
  if (!out.attr) return fail("Failed to set quality: OutOfMemory");
  if (liq_error e = liq_set_quality(out.attr.get(), q < 70 ? 0 : static_cast<int>(q) - 20, static_cast<int>(q));
      e != LIQ_OK) {
    return fail("Failed to set quality: " + liq_name(e));
  }
  liq_set_max_colors(out.attr.get(), max_colours(q, transparent));

  liq::Histogram hist;
  if (!palette_frame) {
    auto h = histogram_of(out.attr.get(), a);
    if (!h) return fail(h.error());
    hist = std::move(*h);
  }

  const float dithering = q < 70 ? 0.5f : 1.0f;
  std::vector<liq_color> first_palette;
  while (out.results.size() < workers) {
    Result<LiqImage> image = LiqImage();
    liq_result* raw = nullptr;
    liq_error e = LIQ_OK;
    if (palette_frame) {
      image = make_image(out.attr.get(), *palette_frame);
      if (!image) return fail("Failed to create palette image: " + image.error());
      e = liq_image_quantize(image->get(), out.attr.get(), &raw);
    } else {
      e = liq_histogram_quantize(hist.get(), out.attr.get(), &raw);
    }
    LiqResult result(raw);
    if (!out.results.empty()) {
      // A spare result that differs in any way is not used: fewer workers, same output.
      if (e != LIQ_OK || liq_set_dithering_level(result.get(), dithering) != LIQ_OK) break;
      const liq_palette* p = liq_get_palette(result.get());
      if (!std::equal(p->entries, p->entries + p->count, first_palette.begin(), first_palette.end(),
                      [](const liq_color& a, const liq_color& b) {
                        return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
                      })) {
        break;
      }
      out.results.push_back(std::move(result));
      continue;
    }
    if (e != LIQ_OK) return fail("Failed to quantize: " + liq_name(e));
    if (liq_error d = liq_set_dithering_level(result.get(), dithering); d != LIQ_OK) {
      return fail("Failed to set dithering: " + liq_name(d));
    }
    const liq_palette* p = liq_get_palette(result.get());
    first_palette.assign(p->entries, p->entries + std::min(p->count, 256u));
    out.results.push_back(std::move(result));
    out.palette_image = std::move(*image);
  }

  out.palette = first_palette;
  if (transparent) {
    auto it = std::find_if(out.palette.begin(), out.palette.end(), [](const liq_color& c) { return c.a < 128; });
    if (it != out.palette.end()) {
      out.transparent_index = static_cast<int>(it - out.palette.begin());
    } else {
      // A lone colour is kept: overwriting it would leave opaque pixels nothing to be drawn with.
      if (out.palette.size() > 1) out.palette.pop_back();
      out.transparent_index = static_cast<int>(out.palette.size());
      out.palette.push_back(liq_color{0, 0, 0, 0});
    }
  }
  return out;
}

// One frame's palette indices from the remap into `indices`, with the transparent index
// where alpha is below 128.
Status remap(const Quantised& quantised, liq_result* result, const GifFrameRecord& rec, Bytes& indices) {
  OneQuantiserThread one_thread;
  auto image = make_image(quantised.attr.get(), rec);
  if (!image) return fail("Failed to create frame image: " + image.error());
  indices.resize(rec.indices.size());
  // The palette the remap reports is not used: the indices refer to the one written.
  if (liq_error e = liq_write_remapped_image(result, image->get(), indices.data(), indices.size()); e != LIQ_OK) {
    return fail("Failed to remap frame: " + liq_name(e));
  }
  const int t = quantised.transparent_index;
  if (t == Writer::kNoTransparency) return {};
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::uint8_t* px = rec.colours[rec.indices[p]].data();
    if (px[3] < 128) {
      indices[p] = static_cast<std::uint8_t>(t);
    } else if (indices[p] == t) {
      // The remap may pick the entry that became transparent; an opaque pixel must not vanish.
      indices[p] = nearest_opaque(quantised.palette, t, px);
    }
  }
  return {};
}

constexpr std::size_t kMaxWorkers = 4;
constexpr std::size_t kChunkFramesPerWorker = 4;
constexpr std::uint64_t kChunkPixels = 4'000'000;  // frames read for one chunk, in pixels

// Consecutive frames remapped together: a few per worker, and a bounded number of pixels.
std::vector<std::pair<std::size_t, std::size_t>> plan_chunks(const std::vector<FrameSurvey>& frames,
                                                            std::size_t workers) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  std::size_t begin = 0;
  std::uint64_t pixels = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    pixels += std::uint64_t{frames[i].frame.width} * frames[i].frame.height;
    if (i + 1 - begin >= kChunkFramesPerWorker * workers || pixels >= kChunkPixels || i + 1 == frames.size()) {
      chunks.emplace_back(begin, i + 1);
      begin = i + 1;
      pixels = 0;
    }
  }
  return chunks;
}

// One chunk's frames as read, and as remapped; buffers are kept from chunk to chunk.
struct ChunkBuffers {
  std::vector<GifFrameRecord> frames;
  std::vector<Bytes> indices;
  std::vector<Status> remapped;
};

// Reads frames [begin, end) in file order.
Status read_chunk(Animation& a, std::pair<std::size_t, std::size_t> chunk, ChunkBuffers& b) {
  if (b.frames.size() < chunk.second - chunk.first) b.frames.resize(chunk.second - chunk.first);
  for (std::size_t i = chunk.first; i < chunk.second; ++i) {
    GifFrameRecord& rec = b.frames[i - chunk.first];
    if (i < a.kept.size()) {
      // Handed on for good: chunks come last, after the palette's uses of the frames.
      rec = std::move(a.kept[i]);
      a.kept[i] = GifFrameRecord{};
      continue;
    }
    if (auto ok = reread(a, i, rec); !ok) return ok;
  }
  return {};
}

// Remaps the n frames read into b; each worker holds one result and takes the next frame
// not yet taken.
void remap_chunk(const Quantised& quantised, std::size_t n, ChunkBuffers& b) {
  if (b.indices.size() < n) b.indices.resize(n);
  b.remapped.assign(n, Status{});
  std::atomic<std::size_t> next{0};
  runtime::parallel_for(0, quantised.results.size(), [&](std::size_t worker) {
    for (std::size_t i = next++; i < n; i = next++) {
      b.remapped[i] = remap(quantised, quantised.results[worker].get(), b.frames[i], b.indices[i]);
    }
  });
}

}  // namespace

Result<Bytes> compress(const std::string& path, std::uint8_t quality, std::uint32_t long_edge) {
  const unsigned q = std::min<unsigned>(quality, 100);

  file_io::Stream file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail("Failed to open GIF file: " + text::os_error(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer);
  auto animation = survey(file.get(), long_edge);
  if (!animation) return fail(animation.error());
  Animation& a = *animation;
  const bool transparent = has_transparency(a.frames);

  // One palette from the middle frame (the second of two, the only one of one), unless that
  // frame cannot stand for the animation.
  const std::size_t middle = a.frames.size() / 2;
  std::optional<GifFrameRecord> palette_frame;  // outlives the quantiser's image of it
  if (middle_frame_stands(a.frames, middle, static_cast<std::size_t>(max_colours(q, transparent)))) {
    if (auto ok = reread(a, middle, palette_frame.emplace()); !ok) return fail(ok.error());
  }
  const std::size_t workers = std::min({runtime::configured_processors(), kMaxWorkers, a.frames.size()});
  auto quantised = quantise(a, palette_frame ? &*palette_frame : nullptr, q, transparent, workers);
  if (!quantised) return fail(quantised.error());

  std::vector<Rgb> colours;
  for (const liq_color& c : quantised->palette) colours.push_back({c.r, c.g, c.b});
  auto encoder = Writer::create(a.width, a.height, colours);
  if (!encoder) return fail(encoder.error());
  if (auto ok = (*encoder)->loop_forever(); !ok) return fail(ok.error());

  // Frames are written in file order: one chunk is written and the next one read while the
  // chunk between them is remapped.
  const auto chunks = plan_chunks(a.frames, quantised->results.size());
  ChunkBuffers remapping, other;
  if (auto ok = read_chunk(a, chunks[0], remapping); !ok) return fail(ok.error());
  Status read = {};
  for (std::size_t c = 0; c <= chunks.size(); ++c) {
    // `other` holds chunk c - 1, remapped; `remapping` holds chunk c, read.
    Status written;
    auto write_then_read = [&] {
      if (c > 0) {
        for (std::size_t i = chunks[c - 1].first; i < chunks[c - 1].second; ++i) {
          const std::size_t k = i - chunks[c - 1].first;
          if (!other.remapped[k]) {
            written = other.remapped[k];
            return;
          }
          written = (*encoder)->write_frame(a.frames[i].frame, other.indices[k], quantised->transparent_index);
          if (!written) return;
        }
      }
      if (c + 1 < chunks.size()) read = read_chunk(a, chunks[c + 1], other);
    };
    if (c < chunks.size()) {
      runtime::parallel_invoke(write_then_read,
                               [&] { remap_chunk(*quantised, chunks[c].second - chunks[c].first, remapping); });
    } else {
      write_then_read();
    }
    if (!written) return fail(written.error());
    if (!read) return fail(read.error());
    std::swap(remapping, other);
  }
  return (*encoder)->finish();
}

}  // namespace compression::gif::simple_quant
