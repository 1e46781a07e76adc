#include "compression/gif/simple_quant.hpp"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "common/text.hpp"
#include "image/decoders/gif_reader.hpp"

namespace compression::gif::simple_quant {

namespace {

using Bytes = std::vector<std::uint8_t>;
using GifFrameRecord = image::gif::Frame;

constexpr std::uint32_t kMaxDimension = 8192;
constexpr std::size_t kMaxFrames = 1000;
constexpr std::uint64_t kMaxFrameMemory = 2'147'483'648;  // 2,048 MiB
constexpr std::uint64_t kDecoderMemoryLimit = 50'000'000;  // RGBA bytes of one frame
constexpr std::size_t kReadBuffer = 1 << 16;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct AttrDeleter {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDeleter {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};
struct EncoderCloser {
  void operator()(GifFileType* g) const { EGifCloseFile(g, nullptr); }
};
using LiqImage = std::unique_ptr<liq_image, ImageDeleter>;

std::string liq_name(liq_error e) {
  switch (e) {
    case LIQ_QUALITY_TOO_LOW: return "QualityTooLow";
    case LIQ_VALUE_OUT_OF_RANGE: return "ValueOutOfRange";
    case LIQ_OUT_OF_MEMORY: return "OutOfMemory";
    case LIQ_ABORTED: return "Aborted";
    case LIQ_BUFFER_TOO_SMALL: return "BufferTooSmall";
    case LIQ_INVALID_POINTER: return "InvalidPointer";
    case LIQ_UNSUPPORTED: return "Unsupported";
    default: return "InternalError";
  }
}

// The quantiser keeps a pointer to the samples, which must outlive the image. It reports a
// refused image without a code: bad dimensions, or no memory for its row table.
Result<LiqImage> make_image(const liq_attr* attr, const GifFrameRecord& rec) {
  if (rec.width == 0 || rec.height == 0 || rec.width > INT_MAX / 4 / rec.height) return fail("ValueOutOfRange");
  LiqImage img(liq_image_create_rgba(attr, rec.samples.data(), static_cast<int>(rec.width),
                                     static_cast<int>(rec.height), 0.0));
  if (!img) return fail("OutOfMemory");
  return img;
}

std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "GIF error " + std::to_string(code);
}

int append_output(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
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
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail("Failed to open GIF file: " + text::os_error(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer);

  auto reader = image::gif::Reader::open(file.get());
  if (!reader) return fail("Failed to decode GIF: " + reader.error());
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
    auto next = reader->next_frame(kDecoderMemoryLimit);
    if (!next) return fail("Failed to read frame: " + next.error());
    if (!*next) break;
    held += (*next)->samples.size();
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
    for (std::size_t i = 3; i < rec.samples.size(); i += 4) {
      if (rec.samples[i] < 128) return true;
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

}  // namespace

Result<Bytes> compress(const std::string& path, std::uint8_t quality) {
  const unsigned q = std::min<unsigned>(quality, 100);

  auto frames = read_frames(path);
  if (!frames) return fail(frames.error());
  std::vector<GifFrameRecord>& records = frames->records;
  const bool transparent = has_transparency(records);

  // Quantiser: speed and gamma stay at their defaults.
  std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  if (!attr) return fail("Failed to set quality: OutOfMemory");
  if (liq_error e = liq_set_quality(attr.get(), q < 70 ? 0 : static_cast<int>(q) - 20, static_cast<int>(q));
      e != LIQ_OK) {
    return fail("Failed to set quality: " + liq_name(e));
  }
  liq_set_max_colors(attr.get(), max_colours(q, transparent));

  // One palette from the middle frame (the second of two, the only one of one).
  const std::size_t palette_frame = records.size() / 2;
  auto palette_image = make_image(attr.get(), records[palette_frame]);
  if (!palette_image) return fail("Failed to create palette image: " + palette_image.error());
  liq_result* raw_result = nullptr;
  if (liq_error e = liq_image_quantize(palette_image->get(), attr.get(), &raw_result); e != LIQ_OK) {
    return fail("Failed to quantize: " + liq_name(e));
  }
  std::unique_ptr<liq_result, ResultDeleter> result(raw_result);
  if (liq_error e = liq_set_dithering_level(result.get(), q < 70 ? 0.5f : 1.0f); e != LIQ_OK) {
    return fail("Failed to set dithering: " + liq_name(e));
  }

  const liq_palette* quantised = liq_get_palette(result.get());
  std::vector<liq_color> palette;
  palette.reserve(256);
  for (unsigned i = 0; i < quantised->count && i < 256; ++i) palette.push_back(quantised->entries[i]);
  int transparent_index = NO_TRANSPARENT_COLOR;
  if (transparent) {
    auto it = std::find_if(palette.begin(), palette.end(), [](const liq_color& c) { return c.a < 128; });
    if (it != palette.end()) {
      transparent_index = static_cast<int>(it - palette.begin());
    } else {
      // A lone colour is kept: overwriting it would leave opaque pixels nothing to be drawn with.
      if (palette.size() > 1) palette.pop_back();
      transparent_index = static_cast<int>(palette.size());
      palette.push_back(liq_color{0, 0, 0, 0});
    }
  }

  // Encoder: GIF89a, global palette padded with black to a power of two (at least two).
  Bytes out;
  int open_error = 0;
  std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&out, append_output, &open_error));
  if (!gif) return fail("Failed to create encoder: " + gif_error(open_error));
  EGifSetGifVersion(gif.get(), true);
  const int table_size = std::max(2, 1 << GifBitSize(static_cast<int>(palette.size())));
  std::array<GifColorType, 256> colours{};
  for (std::size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(table_size, colours.data());
  if (!map) return fail("Failed to create encoder: " + gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
  const int screen_ok = EGifPutScreenDesc(gif.get(), static_cast<int>(frames->width),
                                          static_cast<int>(frames->height), 8, 0, map);
  GifFreeMapObject(map);
  if (screen_ok == GIF_ERROR) return fail("Failed to create encoder: " + gif_error(gif->Error));

  // Endless looping; the source's own repeat count is not carried over.
  static constexpr GifByteType kLoopApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static constexpr GifByteType kLoopForever[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), sizeof kLoopApp, kLoopApp) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif.get()) == GIF_ERROR) {
    return fail("Failed to set repeat: " + gif_error(gif->Error));
  }

  Bytes indices;
  for (std::size_t i = 0; i < records.size(); ++i) {
    GifFrameRecord& rec = records[i];
    auto image = make_image(attr.get(), rec);
    if (!image) return fail("Failed to create frame image: " + image.error());
    indices.resize(rec.samples.size() / 4);
    // The palette the remap reports is not used: the indices refer to the one written above.
    if (liq_error e = liq_write_remapped_image(result.get(), image->get(), indices.data(), indices.size());
        e != LIQ_OK) {
      return fail("Failed to remap frame: " + liq_name(e));
    }
    image->reset();
    if (transparent) {
      for (std::size_t p = 0; p < indices.size(); ++p) {
        const std::uint8_t* px = rec.samples.data() + p * 4;
        if (px[3] < 128) {
          indices[p] = static_cast<std::uint8_t>(transparent_index);
        } else if (indices[p] == transparent_index) {
          // The remap may pick the entry that became transparent; an opaque pixel must not vanish.
          indices[p] = nearest_opaque(palette, transparent_index, px);
        }
      }
    }

    const bool needs_control = rec.delay != 0 || rec.disposal != image::gif::Disposal::Unspecified || transparent;
    if (needs_control) {
      GraphicsControlBlock gcb{static_cast<int>(rec.disposal), false, rec.delay, transparent_index};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, sizeof ext, ext) == GIF_ERROR) {
        return fail("Failed to write frame: " + gif_error(gif->Error));
      }
    }
    if (EGifPutImageDesc(gif.get(), static_cast<int>(rec.left), static_cast<int>(rec.top),
                         static_cast<int>(rec.width), static_cast<int>(rec.height), false, nullptr) == GIF_ERROR ||
        EGifPutLine(gif.get(), indices.data(), static_cast<int>(indices.size())) == GIF_ERROR) {
      return fail("Failed to write frame: " + gif_error(gif->Error));
    }
    // The palette frame's samples stay with the quantiser's image until the end.
    if (i != palette_frame) Bytes().swap(rec.samples);
  }

  int close_error = 0;
  if (EGifCloseFile(gif.release(), &close_error) == GIF_ERROR) {
    return fail("Failed to write frame: " + gif_error(close_error));
  }
  return out;
}

}  // namespace compression::gif::simple_quant
