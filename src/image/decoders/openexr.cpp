// OpenEXR sources through the OpenEXR core library: the first part, scan lines or the
// top level of tiles, channels R, G, B and A, or luminance Y with optional subsampled
// chroma RY and BY, of any sample type, converted to float: RgbF32, or RgbaF32 with
// alpha. Subsampled channels are widened by repeating the nearest stored sample. The data window is checked
// against the limit before any chunk is read, and every allocation the library makes
// is counted against what the raster leaves of it.
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/decoders/decoders.hpp"

namespace image::decoders {

namespace {

// The core library allocates through plain function pointers with no context, and runs
// on the calling thread, so the running total lives in a thread-local.
struct Budget {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  std::string error;
};
thread_local Budget budget;

constexpr std::size_t kPrefix = 16;  // keeps the block's size and the caller's alignment

void* counted_alloc(size_t n) {
  if (n > budget.limit - std::min(budget.used, budget.limit)) return nullptr;
  auto* p = static_cast<std::uint8_t*>(std::malloc(n + kPrefix));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  budget.used += n;
  return p + kPrefix;
}

void counted_free(void* ptr) {
  if (!ptr) return;
  auto* p = static_cast<std::uint8_t*>(ptr) - kPrefix;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  budget.used -= std::min<std::uint64_t>(n, budget.used);
  std::free(p);
}

struct Memory {
  Bytes bytes;
};

int64_t read_fn(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                exr_stream_error_func_ptr_t) {
  const auto* m = static_cast<const Memory*>(user);
  if (offset >= m->bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(size, m->bytes.size() - offset);
  std::memcpy(buffer, m->bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

int64_t size_fn(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<const Memory*>(user)->bytes.size());
}

void error_fn(exr_const_context_t, exr_result_t, const char* msg) {
  if (budget.error.empty() && msg) budget.error = msg;
}

std::string text(exr_result_t rv) {
  if (rv == EXR_ERR_OUT_OF_MEMORY) return "OpenEXR image needs more memory than the limit allows";
  if (!budget.error.empty()) return budget.error;
  return exr_get_default_error_message(rv);
}

struct Context {
  exr_context_t ctx = nullptr;
  ~Context() {
    if (ctx) exr_finish(&ctx);
  }
};

struct Decoder {
  exr_const_context_t ctx;
  exr_decode_pipeline_t pipe = EXR_DECODE_PIPELINE_INITIALIZER;
  bool started = false;
  ~Decoder() {
    if (started) exr_decoding_destroy(ctx, &pipe);
  }
};

enum Name { kR, kG, kB, kA, kY, kRY, kBY, kNames };

int channel_index(std::string_view name) {
  static constexpr std::string_view kText[kNames] = {"R", "G", "B", "A", "Y", "RY", "BY"};
  for (int i = 0; i < kNames; ++i) {
    if (name == kText[i]) return i;
  }
  return -1;
}

struct Plan {
  bool present[kNames] = {};
  std::int64_t xs[kNames] = {}, ys[kNames] = {};
  // Subsampled channels, and the chroma pair, are gathered for the whole image first and
  // placed once every chunk is in.
  bool held[kNames] = {};
  bool colour = false;  // R, G or B; otherwise luminance Y, with chroma when RY and BY exist
  bool chroma = false;
  int out_channels = 3;
};

Result<Plan> make_plan(const exr_attr_chlist_t* list) {
  Plan p;
  for (int i = 0; i < list->num_channels; ++i) {
    const auto& ch = list->entries[i];
    const int n = channel_index(std::string_view(ch.name.str, static_cast<std::size_t>(std::max(0, ch.name.length))));
    if (n < 0) continue;
    if (ch.x_sampling < 1 || ch.y_sampling < 1) return fail("bad OpenEXR channel sampling");
    p.present[n] = true;
    p.xs[n] = ch.x_sampling;
    p.ys[n] = ch.y_sampling;
    p.held[n] = ch.x_sampling > 1 || ch.y_sampling > 1 || n == kRY || n == kBY;
  }
  p.colour = p.present[kR] || p.present[kG] || p.present[kB];
  if (!p.colour && !p.present[kY]) return fail("OpenEXR image has no R, G, B or Y channel");
  p.chroma = !p.colour && p.present[kRY] && p.present[kBY];
  p.out_channels = p.present[kA] ? 4 : 3;
  return p;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Index into a channel's samples for image coordinate v, in a chunk starting at `start`:
// the nearest stored sample at or before v (sampled channels hold every s-th coordinate).
std::int64_t sample_index(std::int64_t v, std::int64_t start, std::int64_t s, std::int64_t count) {
  const std::int64_t first = floor_div(start + s - 1, s);
  const std::int64_t i = floor_div(v, s) - first;
  return std::clamp<std::int64_t>(i, 0, count - 1);
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return floor_div(a + b - 1, b); }

// One channel's samples for the whole data window.
struct Held {
  std::vector<float> data;
  std::int64_t first_x = 0, first_y = 0;  // index of the first stored sample
  std::int64_t w = 0, h = 0;

  float at(std::int64_t x, std::int64_t y, std::int64_t xs, std::int64_t ys) const {
    const std::int64_t j = std::clamp<std::int64_t>(floor_div(x, xs) - first_x, 0, w - 1);
    const std::int64_t i = std::clamp<std::int64_t>(floor_div(y, ys) - first_y, 0, h - 1);
    return data[static_cast<std::size_t>(i * w + j)];
  }
};

// Luminance weights for the default (Rec. 709) primaries.
constexpr float kYw[3] = {0.2126f, 0.7152f, 0.0722f};

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while (!(mant & 0x400));
      bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000 | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Unpacks a decompressed chunk into one float plane per channel (each channel's
// decode_to_ptr, width x height samples). Used instead of the library's own unpackers,
// which mishandle subsampled channels in this version. Uncompressed data stores, for
// each line, each channel's samples of that line when the line is one it samples.
exr_result_t unpack_planes(exr_decode_pipeline_t* d) {
  const auto* src = static_cast<const std::uint8_t*>(d->unpacked_buffer);
  const std::uint64_t size = d->chunk.unpacked_size;
  if (!src && size > 0) return EXR_ERR_CORRUPT_CHUNK;
  std::uint64_t pos = 0;
  if (d->channel_count < 0) return EXR_ERR_INVALID_ARGUMENT;
  std::vector<std::int32_t> filled(static_cast<std::size_t>(d->channel_count));
  for (std::int32_t r = 0; r < d->chunk.height; ++r) {
    const std::int64_t y = static_cast<std::int64_t>(d->chunk.start_y) + r;
    for (int c = 0; c < d->channel_count; ++c) {
      const auto& ch = d->channels[c];
      if (ch.y_samples > 1 && floor_mod(y, ch.y_samples) != 0) continue;
      const std::uint64_t bpe = ch.data_type == EXR_PIXEL_HALF ? 2 : 4;
      const std::uint64_t bytes = static_cast<std::uint64_t>(ch.width) * bpe;
      if (bytes > size - pos || filled[c] >= ch.height || !ch.decode_to_ptr) return EXR_ERR_CORRUPT_CHUNK;
      float* out = reinterpret_cast<float*>(ch.decode_to_ptr) + static_cast<std::size_t>(filled[c]) * ch.width;
      const std::uint8_t* in = src + pos;
      for (std::int32_t x = 0; x < ch.width; ++x) {
        if (ch.data_type == EXR_PIXEL_HALF) {
          out[x] = half_to_float(static_cast<std::uint16_t>(in[x * 2] | (in[x * 2 + 1] << 8)));
        } else {
          const std::uint32_t v = static_cast<std::uint32_t>(in[x * 4]) | (static_cast<std::uint32_t>(in[x * 4 + 1]) << 8) |
                                  (static_cast<std::uint32_t>(in[x * 4 + 2]) << 16) |
                                  (static_cast<std::uint32_t>(in[x * 4 + 3]) << 24);
          if (ch.data_type == EXR_PIXEL_UINT) {
            out[x] = static_cast<float>(v);
          } else {
            std::memcpy(&out[x], &v, 4);
          }
        }
      }
      pos += bytes;
      ++filled[c];
    }
  }
  return EXR_ERR_SUCCESS;
}

struct Chunk {
  std::int64_t x0 = 0, y0 = 0;  // image coordinates of the chunk's first pixel
  std::int64_t ox = 0, oy = 0;  // its place in the raster
  std::int32_t width = 0, height = 0;
};

// Decodes one chunk: every channel goes to its own float plane in `scratch` (the library
// is given a pointer for each channel), then the wanted ones are placed in the raster.
Status run_chunk(exr_context_t ctx, Decoder& d, const exr_chunk_info_t& ci, const Plan& plan, const Chunk& at,
                 std::vector<float>& scratch, Held (&held)[kNames], DecodedImage& img) {
  exr_result_t rv = d.started ? exr_decoding_update(ctx, 0, &ci, &d.pipe) : exr_decoding_initialize(ctx, 0, &ci, &d.pipe);
  if (rv != EXR_ERR_SUCCESS) return fail(text(rv));
  d.started = true;
  std::uint64_t floats = 0;
  for (int c = 0; c < d.pipe.channel_count; ++c) {
    const auto& ch = d.pipe.channels[c];
    if (ch.width < 0 || ch.height < 0) return fail("bad OpenEXR channel size");
    floats += static_cast<std::uint64_t>(ch.width) * static_cast<std::uint64_t>(ch.height);
  }
  if (floats > scratch.size()) {
    const std::uint64_t grow = (floats - scratch.size()) * 4;
    if (grow > budget.limit - std::min(budget.used, budget.limit)) {
      return fail("OpenEXR image needs more memory than the limit allows");
    }
    budget.used += grow;
    scratch.resize(floats);
  }
  const float* plane[kNames] = {};
  std::int64_t plane_w[kNames] = {}, plane_h[kNames] = {}, xs[kNames] = {}, ys[kNames] = {};
  std::uint64_t offset = 0;
  for (int c = 0; c < d.pipe.channel_count; ++c) {
    auto& ch = d.pipe.channels[c];
    ch.decode_to_ptr = reinterpret_cast<std::uint8_t*>(scratch.data() + offset);
    ch.user_pixel_stride = 4;
    ch.user_line_stride = ch.width * 4;
    ch.user_data_type = EXR_PIXEL_FLOAT;
    ch.user_bytes_per_element = 4;
    const int n = channel_index(ch.channel_name ? ch.channel_name : "");
    if (n >= 0 && ch.width > 0 && ch.height > 0 && ch.x_samples > 0 && ch.y_samples > 0) {
      plane[n] = scratch.data() + offset;
      plane_w[n] = ch.width, plane_h[n] = ch.height, xs[n] = ch.x_samples, ys[n] = ch.y_samples;
    }
    offset += static_cast<std::uint64_t>(ch.width) * static_cast<std::uint64_t>(ch.height);
  }
  if (offset == 0) return {};
  rv = exr_decoding_choose_default_routines(ctx, 0, &d.pipe);
  if (rv != EXR_ERR_SUCCESS) return fail(text(rv));
  d.pipe.unpack_and_convert_fn = unpack_planes;
  rv = exr_decoding_run(ctx, 0, &d.pipe);
  if (rv != EXR_ERR_SUCCESS) return fail(text(rv));

  // Held channels: copy this chunk's stored rows into the whole-image planes.
  for (int n = 0; n < kNames; ++n) {
    if (!plan.held[n] || !plane[n]) continue;
    Held& h = held[n];
    const std::int64_t row0 = ceil_div(at.y0, ys[n]) - h.first_y;
    const std::int64_t col0 = ceil_div(at.x0, xs[n]) - h.first_x;
    if (row0 < 0 || col0 < 0 || row0 + plane_h[n] > h.h || col0 + plane_w[n] > h.w) {
      return fail("OpenEXR chunk lies outside the data window");
    }
    for (std::int64_t r = 0; r < plane_h[n]; ++r) {
      std::memcpy(h.data.data() + (row0 + r) * h.w + col0, plane[n] + r * plane_w[n],
                  static_cast<std::size_t>(plane_w[n]) * 4);
    }
  }
  // The rest go straight to the raster.
  auto value = [&](int n, std::int64_t x, std::int64_t y) -> float {
    if (!plane[n] || plan.held[n]) return 0.0f;
    const std::int64_t i = sample_index(y, at.y0, ys[n], plane_h[n]);
    const std::int64_t j = sample_index(x, at.x0, xs[n], plane_w[n]);
    return plane[n][i * plane_w[n] + j];
  };
  const std::size_t ch_out = static_cast<std::size_t>(plan.out_channels);
  for (std::int32_t y = 0; y < at.height; ++y) {
    float* row = reinterpret_cast<float*>(img.data.data() + (static_cast<std::size_t>(at.oy) + y) * img.row_bytes());
    for (std::int32_t x = 0; x < at.width; ++x) {
      const std::int64_t ix = at.x0 + x, iy = at.y0 + y;
      float* o = row + (static_cast<std::size_t>(at.ox) + x) * ch_out;
      if (plan.colour) {
        o[0] = value(kR, ix, iy);
        o[1] = value(kG, ix, iy);
        o[2] = value(kB, ix, iy);
      } else {
        o[0] = value(kY, ix, iy);
      }
      if (ch_out == 4) o[3] = value(kA, ix, iy);
    }
  }
  return {};
}

// Places the held channels and turns luminance (with chroma) into RGB.
void finish(const Plan& plan, const Held (&held)[kNames], const exr_attr_box2i_t& dw, DecodedImage& img) {
  const std::size_t ch_out = static_cast<std::size_t>(plan.out_channels);
  float* f = reinterpret_cast<float*>(img.data.data());
  const int slots[kNames] = {0, 1, 2, 3, 0, -1, -1};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::int64_t ix = dw.min.x + static_cast<std::int64_t>(x), iy = dw.min.y + static_cast<std::int64_t>(y);
      float* o = f + (static_cast<std::size_t>(y) * img.width + x) * ch_out;
      for (int n = 0; n < kNames; ++n) {
        if (plan.held[n] && slots[n] >= 0 && (plan.colour || n == kY || n == kA)) {
          o[slots[n]] = held[n].at(ix, iy, plan.xs[n], plan.ys[n]);
        }
      }
      if (plan.colour) continue;
      const float lum = o[0];
      const float ry = plan.chroma ? held[kRY].at(ix, iy, plan.xs[kRY], plan.ys[kRY]) : 0.0f;
      const float by = plan.chroma ? held[kBY].at(ix, iy, plan.xs[kBY], plan.ys[kBY]) : 0.0f;
      if (ry == 0.0f && by == 0.0f) {
        o[1] = o[2] = lum;
      } else {
        o[0] = (ry + 1.0f) * lum;
        o[2] = (by + 1.0f) * lum;
        o[1] = (lum - o[0] * kYw[0] - o[2] * kYw[2]) / kYw[1];
      }
    }
  }
}

Result<DecodedImage> decode(Bytes in) {
  Memory mem{in};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &mem;
  init.read_fn = read_fn;
  init.size_fn = size_fn;
  init.error_handler_fn = error_fn;
  init.alloc_fn = counted_alloc;
  init.free_fn = counted_free;
  init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  Context c;
  exr_result_t rv = exr_start_read(&c.ctx, "memory", &init);
  if (rv != EXR_ERR_SUCCESS) return fail(text(rv));

  exr_storage_t storage;
  if ((rv = exr_get_storage(c.ctx, 0, &storage)) != EXR_ERR_SUCCESS) return fail(text(rv));
  if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) return fail("unsupported deep OpenEXR image");
  exr_attr_box2i_t dw;
  if ((rv = exr_get_data_window(c.ctx, 0, &dw)) != EXR_ERR_SUCCESS) return fail(text(rv));
  const std::int64_t w64 = static_cast<std::int64_t>(dw.max.x) - dw.min.x + 1;
  const std::int64_t h64 = static_cast<std::int64_t>(dw.max.y) - dw.min.y + 1;
  if (w64 <= 0 || h64 <= 0) return fail("OpenEXR data window is empty");
  const auto width = static_cast<std::uint32_t>(w64), height = static_cast<std::uint32_t>(h64);
  const exr_attr_chlist_t* list = nullptr;
  if ((rv = exr_get_channels(c.ctx, 0, &list)) != EXR_ERR_SUCCESS || !list) return fail(text(rv));
  auto plan = make_plan(list);
  if (!plan) return fail(plan.error());
  const PixelLayout layout = plan->out_channels == 4 ? PixelLayout::RgbaF32 : PixelLayout::RgbF32;
  // Per chunk the library holds the packed and the unpacked data, and we hold a float
  // plane per channel (twice the unpacked size for half samples); plus the chunk table.
  std::uint64_t chunk_bytes = 0;
  if ((rv = exr_get_chunk_unpacked_size(c.ctx, 0, &chunk_bytes)) != EXR_ERR_SUCCESS) return fail(text(rv));
  int32_t chunks = 0;
  if ((rv = exr_get_chunk_count(c.ctx, 0, &chunks)) != EXR_ERR_SUCCESS) return fail(text(rv));
  Held held[kNames];
  std::uint64_t held_bytes = 0;
  for (int n = 0; n < kNames; ++n) {
    if (!plan->held[n]) continue;
    Held& h = held[n];
    h.first_x = ceil_div(dw.min.x, plan->xs[n]);
    h.first_y = ceil_div(dw.min.y, plan->ys[n]);
    h.w = floor_div(dw.max.x, plan->xs[n]) - h.first_x + 1;
    h.h = floor_div(dw.max.y, plan->ys[n]) - h.first_y + 1;
    if (h.w <= 0 || h.h <= 0) return fail("OpenEXR channel has no samples in the data window");
    held_bytes += static_cast<std::uint64_t>(h.w) * static_cast<std::uint64_t>(h.h) * 4;  // below w * h * 4
  }
  const std::uint64_t work = budget.used + 4 * std::min<std::uint64_t>(chunk_bytes, kAllocationLimit) +
                             static_cast<std::uint64_t>(std::max(chunks, 0)) * 8 + held_bytes;
  if (auto ok = check_allocation(width, height, layout, work); !ok) return fail(ok.error());
  const std::uint64_t raster = static_cast<std::uint64_t>(width) * height * bytes_per_pixel(layout);
  // From here on the library may use only what the raster leaves.
  budget.limit = kAllocationLimit - std::min(raster, kAllocationLimit);
  if (budget.used > budget.limit) return fail("OpenEXR image needs more memory than the limit allows");
  auto img = DecodedImage::allocate(width, height, layout);
  if (!img) return fail(img.error());
  budget.used += held_bytes;
  for (int n = 0; n < kNames; ++n) {
    if (plan->held[n]) held[n].data.assign(static_cast<std::size_t>(held[n].w * held[n].h), 0.0f);
  }

  Decoder d{c.ctx};
  std::vector<float> scratch;
  if (storage == EXR_STORAGE_SCANLINE) {
    int32_t lines = 0;
    if ((rv = exr_get_scanlines_per_chunk(c.ctx, 0, &lines)) != EXR_ERR_SUCCESS) return fail(text(rv));
    if (lines <= 0) return fail("bad OpenEXR scan line count");
    for (std::int64_t y = dw.min.y; y <= dw.max.y; y += lines) {
      exr_chunk_info_t ci;
      if ((rv = exr_read_scanline_chunk_info(c.ctx, 0, static_cast<int>(y), &ci)) != EXR_ERR_SUCCESS) {
        return fail(text(rv));
      }
      // The chunk must lie inside the raster before the library writes into it.
      if (ci.start_y < dw.min.y || ci.height <= 0 || ci.width != w64 ||
          static_cast<std::int64_t>(ci.start_y) + ci.height - 1 > dw.max.y) {
        return fail("OpenEXR chunk lies outside the data window");
      }
      const Chunk at{dw.min.x, ci.start_y, 0, ci.start_y - dw.min.y, ci.width, ci.height};
      if (auto ok = run_chunk(c.ctx, d, ci, *plan, at, scratch, held, *img); !ok) return fail(ok.error());
    }
  } else {
    uint32_t tw = 0, th = 0;
    exr_tile_level_mode_t level_mode;
    exr_tile_round_mode_t round_mode;
    if ((rv = exr_get_tile_descriptor(c.ctx, 0, &tw, &th, &level_mode, &round_mode)) != EXR_ERR_SUCCESS) {
      return fail(text(rv));
    }
    if (tw == 0 || th == 0) return fail("bad OpenEXR tile size");
    const std::uint64_t across = (static_cast<std::uint64_t>(width) + tw - 1) / tw;
    const std::uint64_t down = (static_cast<std::uint64_t>(height) + th - 1) / th;
    for (std::uint64_t ty = 0; ty < down; ++ty) {
      for (std::uint64_t tx = 0; tx < across; ++tx) {
        exr_chunk_info_t ci;
        rv = exr_read_tile_chunk_info(c.ctx, 0, static_cast<int>(tx), static_cast<int>(ty), 0, 0, &ci);
        if (rv != EXR_ERR_SUCCESS) return fail(text(rv));
        const std::uint64_t x0 = tx * tw, y0 = ty * th;
        if (ci.width <= 0 || ci.height <= 0 || x0 + static_cast<std::uint64_t>(ci.width) > width ||
            y0 + static_cast<std::uint64_t>(ci.height) > height) {
          return fail("OpenEXR tile lies outside the data window");
        }
        const Chunk at{dw.min.x + static_cast<std::int64_t>(x0), dw.min.y + static_cast<std::int64_t>(y0),
                       static_cast<std::int64_t>(x0), static_cast<std::int64_t>(y0), ci.width, ci.height};
        if (auto ok = run_chunk(c.ctx, d, ci, *plan, at, scratch, held, *img); !ok) return fail(ok.error());
      }
    }
  }

  if (!plan->colour || held_bytes > 0) finish(*plan, held, dw, *img);
  return img;
}

}  // namespace

Result<DecodedImage> decode_openexr(Bytes in) {
  budget = Budget{0, kAllocationLimit, {}};
  auto out = decode(in);  // everything it allocated is freed by now
  budget = Budget{};
  return out;
}

}  // namespace image::decoders
