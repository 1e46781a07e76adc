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
#include "compression/gif/writer.hpp"
#include "image/decoders/gif_reader.hpp"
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

struct Frames {
  std::vector<GifFrameRecord> records;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::string memory_text(std::uint32_t w, std::uint32_t h, std::size_t n, std::uint64_t bytes) {
  return "GIF memory usage too high: " + std::to_string(w) + "x" + std::to_string(h) + " with " + std::to_string(n) +
         " frames = " + std::to_string(bytes / 1'048'576) +
         "MB (max: 2048MB). This prevents memory exhaustion and system instability.";
}

// Opens and decodes every frame, checking the limits after each one.
Result<Frames> read_frames(const std::string& path) {
  file_io::Stream file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail("Failed to open GIF file: " + text::os_error(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer);

  auto reader = image::gif::Reader::open(file.get());
  if (!reader) return fail("Failed to decode GIF: " + reader.error());
  if (reader->at_end()) return fail("Failed to decode GIF: the file ends before any image data");
  Frames frames;
  frames.width = reader->screen_width();
  frames.height = reader->screen_height();
  const std::uint32_t w = frames.width;
  const std::uint32_t h = frames.height;
  if (w == 0 || h == 0) return fail("GIF dimensions cannot be zero");
  if (w > kMaxDimension || h > kMaxDimension) {
    return fail("GIF dimensions too large: " + std::to_string(w) + "x" + std::to_string(h) +
                " (max: 8192). This prevents excessive memory usage.");
  }

  std::uint64_t held = 0;
  for (;;) {
    auto next = reader->next_indexed_frame(kDecoderMemoryLimit);
    if (!next) return fail("Failed to read frame: " + next.error());
    if (!*next) break;
    // Counted as the RGBA the frame stands for, whatever less it is held in.
    held += (*next)->indices.size() * 4;
    frames.records.push_back(std::move(**next));
    const std::size_t n = frames.records.size();
    if (n > kMaxFrames) {
      return fail("GIF has too many frames: " + std::to_string(n) +
                  " (max: 1000). This prevents memory exhaustion. Consider using a video format for "
                  "animations with this many frames.");
    }
    const std::uint64_t full_screen = std::uint64_t{n} * w * h * 4;
    if (full_screen > kMaxFrameMemory) return fail(memory_text(w, h, n, full_screen));
    // Frames may reach beyond the screen; what is really held is bounded as well.
    if (held > kMaxFrameMemory) return fail(memory_text(w, h, n, held));
  }
  if (frames.records.empty()) return fail("Failed to decode GIF: the file contains no frames");
  return frames;
}

bool has_transparency(const std::vector<GifFrameRecord>& records) {
  for (const auto& rec : records) {
    std::array<bool, 256> clear{};
    bool any = false;
    for (std::size_t i = 0; i < 256; ++i) any |= clear[i] = rec.colours[i][3] < 128;
    if (!any) continue;
    for (std::uint8_t index : rec.indices) {
      if (clear[index]) return true;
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

// Distinct opaque colours in the records, counted up to `enough`.
class ColourCount {
 public:
  ColourCount() : seen_((1u << 24) / 64, 0) {}
  std::size_t add(const GifFrameRecord& rec, std::size_t enough) {
    for (std::size_t i = 0; i < rec.indices.size() && count_ < enough; ++i) {
      const std::uint8_t* px = rec.colours[rec.indices[i]].data();
      if (px[3] < 128) continue;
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
  explicit ColourNeighbourhood(const GifFrameRecord& rec) {
    std::bitset<kCells> own;
    for (const std::uint8_t index : rec.indices) {
      const std::uint8_t* px = rec.colours[index].data();
      if (px[3] >= 128) own.set(cell(px[0] >> 4, px[1] >> 4, px[2] >> 4));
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

  // Opaque pixels of the record whose colour lies near, and opaque pixels in all.
  std::pair<std::size_t, std::size_t> covered(const GifFrameRecord& rec) const {
    std::array<bool, 256> near_index{};
    std::array<bool, 256> opaque_index{};
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* px = rec.colours[i].data();
      opaque_index[i] = px[3] >= 128;
      near_index[i] = opaque_index[i] && near_.test(cell(px[0] >> 4, px[1] >> 4, px[2] >> 4));
    }
    std::size_t hit = 0, opaque = 0;
    for (const std::uint8_t index : rec.indices) {
      opaque += opaque_index[index];
      hit += near_index[index];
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
bool middle_frame_stands(const std::vector<GifFrameRecord>& records, std::size_t middle, std::size_t limit) {
  ColourCount own;
  const std::size_t m = own.add(records[middle], std::numeric_limits<std::size_t>::max());
  if (m == 0) return false;
  if (m * kFewColoursFactor < limit) {
    ColourCount all;
    for (const auto& rec : records) {
      if (all.add(rec, m * kFewColoursFactor) >= m * kFewColoursFactor) return false;
    }
  }
  const ColourNeighbourhood near(records[middle]);
  std::size_t hit = 0, opaque = 0;
  for (const auto& rec : records) {
    const auto [h, o] = near.covered(rec);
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

// The colours of every frame, for a palette that the middle frame cannot give.
Result<liq::Histogram> histogram_of(const liq_attr* attr, const std::vector<GifFrameRecord>& records) {
  liq::Histogram hist(liq_histogram_create(attr));
  if (!hist) return fail("Failed to quantize: OutOfMemory");
  for (const auto& rec : records) {
    auto image = make_image(attr, rec);
    if (!image) return fail("Failed to create palette image: " + image.error());
    if (liq_error e = liq_histogram_add_image(hist.get(), attr, image->get()); e != LIQ_OK) {
      return fail("Failed to quantize: " + liq_name(e));
    }
  }
  return hist;
}

// Quantises the palette frame (or, when `palette_frame` is none, the colours of all frames)
// once per remapping worker (a result remaps one image at a time). The first result decides;
// further ones are kept only if their palette is the same.
Result<Quantised> quantise(const std::vector<GifFrameRecord>& records, std::optional<std::size_t> palette_frame,
                           unsigned q, bool transparent, std::size_t workers) {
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
    auto h = histogram_of(out.attr.get(), records);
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
      image = make_image(out.attr.get(), records[*palette_frame]);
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

// One frame's palette indices from the remap, with the transparent index where alpha is below 128.
Result<Bytes> remap(const Quantised& quantised, liq_result* result, const GifFrameRecord& rec) {
  OneQuantiserThread one_thread;
  auto image = make_image(quantised.attr.get(), rec);
  if (!image) return fail("Failed to create frame image: " + image.error());
  Bytes indices(rec.indices.size());
  // The palette the remap reports is not used: the indices refer to the one written.
  if (liq_error e = liq_write_remapped_image(result, image->get(), indices.data(), indices.size()); e != LIQ_OK) {
    return fail("Failed to remap frame: " + liq_name(e));
  }
  const int t = quantised.transparent_index;
  if (t == Writer::kNoTransparency) return indices;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::uint8_t* px = rec.colours[rec.indices[p]].data();
    if (px[3] < 128) {
      indices[p] = static_cast<std::uint8_t>(t);
    } else if (indices[p] == t) {
      // The remap may pick the entry that became transparent; an opaque pixel must not vanish.
      indices[p] = nearest_opaque(quantised.palette, t, px);
    }
  }
  return indices;
}

constexpr std::size_t kMaxWorkers = 4;
constexpr std::size_t kChunkFramesPerWorker = 8;
constexpr std::uint64_t kChunkPixels = 16'000'000;  // indices held for one chunk

// Consecutive frames remapped together: a few per worker, and a bounded number of indices.
std::vector<std::pair<std::size_t, std::size_t>> plan_chunks(const std::vector<GifFrameRecord>& records,
                                                            std::size_t workers) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  std::size_t begin = 0;
  std::uint64_t pixels = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    pixels += records[i].indices.size();
    if (i + 1 - begin >= kChunkFramesPerWorker * workers || pixels >= kChunkPixels || i + 1 == records.size()) {
      chunks.emplace_back(begin, i + 1);
      begin = i + 1;
      pixels = 0;
    }
  }
  return chunks;
}

// Remaps frames [begin, end) into slots; each worker holds one result and takes the next
// frame not yet taken.
void remap_chunk(const Quantised& quantised, const std::vector<GifFrameRecord>& records,
                 std::pair<std::size_t, std::size_t> chunk, std::vector<Result<Bytes>>& slots) {
  slots.assign(chunk.second - chunk.first, Bytes());
  std::atomic<std::size_t> next{chunk.first};
  runtime::parallel_for(0, quantised.results.size(), [&](std::size_t worker) {
    for (std::size_t i = next++; i < chunk.second; i = next++) {
      slots[i - chunk.first] = remap(quantised, quantised.results[worker].get(), records[i]);
    }
  });
}

}  // namespace

Result<Bytes> compress(const std::string& path, std::uint8_t quality) {
  const unsigned q = std::min<unsigned>(quality, 100);

  auto frames = read_frames(path);
  if (!frames) return fail(frames.error());
  std::vector<GifFrameRecord>& records = frames->records;
  const bool transparent = has_transparency(records);

  // One palette from the middle frame (the second of two, the only one of one), unless that
  // frame cannot stand for the animation.
  const std::size_t middle = records.size() / 2;
  std::optional<std::size_t> palette_frame;
  if (middle_frame_stands(records, middle, static_cast<std::size_t>(max_colours(q, transparent)))) {
    palette_frame = middle;
  }
  const std::size_t workers = std::min({runtime::configured_processors(), kMaxWorkers, records.size()});
  auto quantised = quantise(records, palette_frame, q, transparent, workers);
  if (!quantised) return fail(quantised.error());

  std::vector<Rgb> colours;
  for (const liq_color& c : quantised->palette) colours.push_back({c.r, c.g, c.b});
  auto encoder = Writer::create(frames->width, frames->height, colours);
  if (!encoder) return fail(encoder.error());
  if (auto ok = (*encoder)->loop_forever(); !ok) return fail(ok.error());

  // Frames are written in file order, one chunk while the next is being remapped.
  const auto chunks = plan_chunks(records, quantised->results.size());
  std::vector<Result<Bytes>> current, following;
  remap_chunk(*quantised, records, chunks[0], current);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    Status written;
    auto write = [&] {
      for (std::size_t i = chunks[c].first; i < chunks[c].second; ++i) {
        Result<Bytes>& indices = current[i - chunks[c].first];
        if (!indices) {
          written = fail(indices.error());
          return;
        }
        written = (*encoder)->write_frame(records[i].frame, *indices, quantised->transparent_index);
        if (!written) return;
        Bytes().swap(*indices);
        // The palette frame's pixels stay with the quantiser's image until the end.
        if (i != palette_frame) Bytes().swap(records[i].indices);
      }
    };
    if (c + 1 < chunks.size()) {
      runtime::parallel_invoke(write, [&] { remap_chunk(*quantised, records, chunks[c + 1], following); });
    } else {
      write();
    }
    if (!written) return fail(written.error());
    std::swap(current, following);
  }
  return (*encoder)->finish();
}

}  // namespace compression::gif::simple_quant
