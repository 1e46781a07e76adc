/*
 * Resamples a raster through zimg's row-by-row filter graph. resize() describes source and target
 * as planar float images, builds the graph and starts it; zimg then calls unpack() whenever it
 * needs source rows and pack() whenever output rows are ready. Both callbacks get the same Job,
 * which holds the two rasters and the float row buffers between them. unpack() turns interleaved
 * samples into premultiplied linear light and pack() reverses that, so a change to one needs its
 * mirror in the other. fit_long_edge() is separate arithmetic for choosing a target size.
 */
#include "image/resize.hpp"

#include <zimg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace image {

namespace {

// The sRGB curve is a straight line near black and a power above it; an encoded 0.5 becomes about
// 0.214.
float srgb_to_linear(double v) {
  return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

double linear_to_srgb(double v) {
  // The filter can overshoot, so a value such as 1.02 is cut to 1 before it is encoded.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Decoding tables for 8- and 16-bit samples, and an encoding table for 8-bit output indexed
// by the linear value in steps of 1/65535 (finer than one 8-bit step near black, where the
// curve is steepest).
struct Tables {
  std::array<float, 256> from8{};
  std::vector<float> from16 = std::vector<float>(65536);
  std::vector<std::uint8_t> to8 = std::vector<std::uint8_t>(65536);
  Tables() {
    for (int i = 0; i < 256; ++i) from8[i] = srgb_to_linear(i / 255.0);
    for (int i = 0; i < 65536; ++i) {
      from16[i] = srgb_to_linear(i / 65535.0);
      // Linear 0.5 is index 32768, which encodes to about 0.735 and is stored as 188.
      to8[i] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(i / 65535.0) * 255.0));
    }
  }
};

const Tables& tables() {
  // Built on first use and shared afterwards; the language makes this initialisation safe when
  // several threads arrive at once.
  static const Tables t;
  return t;
}

enum class Sample { U8, U16, F32 };

Sample sample_of(PixelLayout layout) {
  switch (bytes_per_sample(layout)) {
    case 1: return Sample::U8;
    case 2: return Sample::U16;
    default: return Sample::F32;
  }
}

struct AlignedFree {
  // Memory from aligned_alloc must go back through free, not delete.
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float, AlignedFree>;

// zimg wants rows aligned to 64 bytes in its widest mode.
constexpr std::size_t kAlign = 64;

Buffer aligned_floats(std::size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128. The
  // minimum below keeps a request for 0 bytes from returning null, which callers read as out of
  // memory.
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  return Buffer(static_cast<float*>(std::aligned_alloc(kAlign, std::max(bytes, kAlign))));
}

// A ring of rows per plane, as zimg addresses them: row i at (i & mask) * stride.
struct Rings {
  std::array<Buffer, 4> planes;
  std::size_t stride = 0;  // bytes
  unsigned mask = 0;

  // Allocates the colour planes only; resize() adds the alpha plane itself, using the stride and
  // mask set here. False means an allocation failed.
  bool make(unsigned width, unsigned height, unsigned lines, unsigned count) {
    // The mask is a power of two minus one, so 6 lines give mask 7 and 8 rows, and row 9 reuses
    // slot 1. ZIMG_BUFFER_MAX keeps every bit of the row number, so the whole plane must then be
    // held.
    mask = zimg_select_buffer_mask(lines);
    const std::size_t rows = mask == ZIMG_BUFFER_MAX ? height : std::size_t{mask} + 1;
    stride = (std::size_t{width} * sizeof(float) + kAlign - 1) / kAlign * kAlign;
    for (unsigned p = 0; p < count; ++p) {
      planes[p] = aligned_floats(stride * rows);
      if (!planes[p]) return false;
    }
    return true;
  }
  float* row(unsigned plane, unsigned i) const {
    // The stride counts bytes, hence the arithmetic on char pointers.
    return reinterpret_cast<float*>(reinterpret_cast<char*>(planes[plane].get()) + (i & mask) * stride);
  }
};

// zimg's plane order puts alpha fourth, even beside a single grey plane.
constexpr unsigned kAlphaPlane = 3;

// The image pointers are borrowed and must stay valid until zimg has finished; the rings are
// owned.
struct Job {
  const DecodedImage* src;
  DecodedImage* dst;
  unsigned colours;  // 1 or 3
  bool alpha;
  Sample sample;
  Rings in;
  Rings out;
};

// Source row i, columns [left, right): to linear light, premultiplied.
int unpack(void* user, unsigned i, unsigned left, unsigned right) {
  auto& j = *static_cast<Job*>(user);
  const Tables& t = tables();
  const unsigned ch = j.colours + (j.alpha ? 1 : 0);
  const std::uint8_t* row = j.src->data.data() + std::size_t{i} * j.src->row_bytes();
  std::array<float*, 4> planes{};
  for (unsigned p = 0; p < j.colours; ++p) planes[p] = j.in.row(p, i);
  if (j.alpha) planes[kAlphaPlane] = j.in.row(kAlphaPlane, i);
  for (unsigned x = left; x < right; ++x) {
    std::array<float, 4> v{};
    for (unsigned c = 0; c < ch; ++c) {
      const bool is_alpha = j.alpha && c == j.colours;
      const std::size_t at = std::size_t{x} * ch + c;
      switch (j.sample) {
        // Alpha is coverage, not light, so it is only scaled to 0 to 1 and bypasses the curve.
        case Sample::U8: v[c] = is_alpha ? row[at] / 255.0f : t.from8[row[at]]; break;
        case Sample::U16: {
          std::uint16_t s;
          // Copied byte by byte because the raster is a byte array with no promise of alignment
          // for wider types.
          std::memcpy(&s, row + at * 2, 2);
          v[c] = is_alpha ? s / 65535.0f : t.from16[s];
          break;
        }
        case Sample::F32: std::memcpy(&v[c], row + at * 4, 4); break;
      }
    }
    // The same clamped alpha weights the colour and is stored, so pack() can divide it out again:
    // 0.8 at alpha 0.25 travels as 0.2. Without alpha the factor is 1.
    const float a = j.alpha ? std::clamp(v[j.colours], 0.0f, 1.0f) : 1.0f;
    for (unsigned c = 0; c < j.colours; ++c) planes[c][x] = v[c] * a;
    if (j.alpha) planes[kAlphaPlane][x] = a;
  }
  // Any other value would make zimg stop and report a failure.
  return 0;
}

// Output row i, columns [left, right): back from premultiplied linear light.
int pack(void* user, unsigned i, unsigned left, unsigned right) {
  auto& j = *static_cast<Job*>(user);
  const Tables& t = tables();
  const unsigned ch = j.colours + (j.alpha ? 1 : 0);
  std::uint8_t* row = j.dst->data.data() + std::size_t{i} * j.dst->row_bytes();
  std::array<const float*, 4> planes{};
  for (unsigned p = 0; p < j.colours; ++p) planes[p] = j.out.row(p, i);
  if (j.alpha) planes[kAlphaPlane] = j.out.row(kAlphaPlane, i);
  for (unsigned x = left; x < right; ++x) {
    std::array<float, 4> v{};
    // Overshoot is cut from alpha before the division, so the colour is divided by the alpha that
    // is written.
    const float a = j.alpha ? std::clamp(planes[kAlphaPlane][x], 0.0f, 1.0f) : 1.0f;
    // Where nothing covers the pixel its colour is meaningless: black, as a transparent pixel.
    for (unsigned c = 0; c < j.colours; ++c) v[c] = a > 1e-6f ? planes[c][x] / a : 0.0f;
    if (j.alpha) v[j.colours] = a;
    for (unsigned c = 0; c < ch; ++c) {
      const bool is_alpha = j.alpha && c == j.colours;
      const std::size_t at = std::size_t{x} * ch + c;
      switch (j.sample) {
        case Sample::U8:
          row[at] = is_alpha ? static_cast<std::uint8_t>(std::lround(v[c] * 255.0f))
                             : t.to8[static_cast<std::size_t>(std::lround(std::clamp(v[c], 0.0f, 1.0f) * 65535.0f))];
          break;
        case Sample::U16: {
          // The curve is computed for each sample here, because a table in steps of 1/65535 would
          // be too coarse near black, where one linear step spans about 13 output codes.
          const double e = is_alpha ? v[c] : linear_to_srgb(v[c]);
          const auto s = static_cast<std::uint16_t>(std::lround(std::clamp(e, 0.0, 1.0) * 65535.0));
          std::memcpy(row + at * 2, &s, 2);
          break;
        }
        case Sample::F32: {
          // Lanczos lobes may dip below zero beside a bright edge; light is never negative.
          const float f = is_alpha ? v[c] : std::max(v[c], 0.0f);
          std::memcpy(row + at * 4, &f, 4);
          break;
        }
      }
    }
  }
  return 0;
}

struct GraphFree {
  void operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
};

// zimg keeps its last error per thread, so this must run on the thread whose call failed, before
// another zimg call.
std::string zimg_error() {
  char text[256] = {0};
  zimg_get_last_error(text, sizeof text);
  return text;
}

zimg_image_format plane_format(unsigned width, unsigned height, unsigned colours, bool alpha) {
  zimg_image_format f;
  // Fills in the version and every field not set below; it has to come first or it would overwrite
  // them.
  zimg_image_format_default(&f, ZIMG_API_VERSION);
  f.width = width;
  f.height = height;
  f.pixel_type = ZIMG_PIXEL_FLOAT;
  f.color_family = colours == 1 ? ZIMG_COLOR_GREY : ZIMG_COLOR_RGB;
  if (colours == 3) f.matrix_coefficients = ZIMG_MATRIX_RGB;
  // Declaring both ends premultiplied matches what unpack() delivers and pack() expects.
  f.alpha = alpha ? ZIMG_ALPHA_PREMULTIPLIED : ZIMG_ALPHA_NONE;
  return f;
}

}  // namespace

Size fit_long_edge(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge) {
  const std::uint32_t longer = std::max(width, height);
  // A long_edge of 0 means no limit.
  if (longer <= long_edge || long_edge == 0) return {width, height};
  auto side = [&](std::uint32_t v) {
    // The longer side is returned exactly, without rounding. 4000 x 3000 with long_edge 1000 gives
    // 1000 and 3000 * 1000 / 4000 = 750.
    if (v == longer) return long_edge;
    const double scaled = static_cast<double>(v) * long_edge / longer;
    return static_cast<std::uint32_t>(std::max(1.0, std::round(scaled)));
  };
  return {side(width), side(height)};
}

Result<DecodedImage> resize(const DecodedImage& img, std::uint32_t width, std::uint32_t height) {
  if (img.width == 0 || img.height == 0 || width == 0 || height == 0) return fail("empty image");
  auto dst = DecodedImage::allocate(width, height, img.layout);
  if (!dst) return fail(dst.error());
  const bool alpha = has_alpha(img.layout);
  // Alpha is not a colour plane, so this leaves 1 for grey and 3 for RGB.
  const unsigned colours = static_cast<unsigned>(channels(img.layout)) - (alpha ? 1 : 0);

  const zimg_image_format in = plane_format(img.width, img.height, colours, alpha);
  const zimg_image_format out = plane_format(width, height, colours, alpha);
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.resample_filter = ZIMG_RESIZE_LANCZOS;
  params.filter_param_a = 3;
  const std::unique_ptr<zimg_filter_graph, GraphFree> graph(zimg_filter_graph_build(&in, &out, &params));
  if (!graph) return fail("resize failed: " + zimg_error());

  std::size_t tmp_size = 0;
  unsigned in_lines = 0, out_lines = 0;
  // These calls return non-zero on failure. The line counts are the fewest rows each ring must
  // hold at once, so they are needed before any buffer is made.
  if (zimg_filter_graph_get_tmp_size(graph.get(), &tmp_size) || zimg_filter_graph_get_input_buffering(graph.get(), &in_lines) ||
      zimg_filter_graph_get_output_buffering(graph.get(), &out_lines)) {
    return fail("resize failed: " + zimg_error());
  }
  Job job{&img, &*dst, colours, alpha, sample_of(img.layout), {}, {}};
  const Buffer tmp = aligned_floats(tmp_size);
  bool made = tmp != nullptr && job.in.make(img.width, img.height, in_lines, colours) && job.out.make(width, height, out_lines, colours);
  if (made && alpha) {
    // The alpha ring sits in the fourth slot whatever the number of colour planes.
    job.in.planes[kAlphaPlane] = aligned_floats(job.in.stride * (job.in.mask == ZIMG_BUFFER_MAX ? img.height : job.in.mask + 1u));
    job.out.planes[kAlphaPlane] = aligned_floats(job.out.stride * (job.out.mask == ZIMG_BUFFER_MAX ? height : job.out.mask + 1u));
    made = job.in.planes[kAlphaPlane] && job.out.planes[kAlphaPlane];
  }
  if (!made) return fail("resize failed: out of memory");

  zimg_image_buffer_const src_buf;
  zimg_image_buffer dst_buf;
  // Planes that are not set below must stay null; with grey and alpha, slots 1 and 2 are empty.
  std::memset(&src_buf, 0, sizeof src_buf);
  std::memset(&dst_buf, 0, sizeof dst_buf);
  src_buf.version = ZIMG_API_VERSION;
  dst_buf.version = ZIMG_API_VERSION;
  for (unsigned p = 0; p < 4; ++p) {
    if (!job.in.planes[p]) continue;
    src_buf.plane[p] = {job.in.planes[p].get(), static_cast<std::ptrdiff_t>(job.in.stride), job.in.mask};
    dst_buf.plane[p] = {job.out.planes[p].get(), static_cast<std::ptrdiff_t>(job.out.stride), job.out.mask};
  }
  if (zimg_filter_graph_process(graph.get(), &src_buf, &dst_buf, tmp.get(), unpack, &job, pack, &job)) {
    return fail("resize failed: " + zimg_error());
  }
  return std::move(*dst);
}

}  // namespace image
