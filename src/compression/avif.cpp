#include "compression/avif.hpp"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/text.hpp"
#include "compression/avif_container.hpp"
#include "compression/dimensions.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::avif {

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- encoding ------------------------------------------------------------------------

struct CodecDestroy {
  void operator()(aom_codec_ctx_t* c) const {
    aom_codec_destroy(c);
    delete c;
  }
};

constexpr int kBitDepth = 10;
constexpr std::uint16_t kMax10 = 1023;

// One plane set to encode: three full-resolution planes for colour, one for alpha.
struct Planes {
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint16_t>> planes;
  int quantizer = 0;  // the encoder's own scale, 0 to 63
  bool monochrome = false;
  bool screen = false;  // screenshots and flat drawings: the encoder's screen-content tools
};

// Reads LEB128 as used for OBU sizes.
bool read_leb128(const Bytes& b, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 8; ++i) {
    if (pos >= b.size()) return false;
    const std::uint8_t byte = b[pos++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// What the container needs from the sequence header, and the OBUs an image item holds
// (temporal delimiters go).
struct Stream {
  Bytes obus;
  int profile = -1, level = -1;
};

Result<Stream> parse_stream(const Bytes& in) {
  constexpr int kSequenceHeader = 1, kTemporalDelimiter = 2;
  Stream out;
  out.obus.reserve(in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t start = pos;
    const std::uint8_t header = in[pos++];
    const int type = (header >> 3) & 0x0F;
    if (header & 0x04) ++pos;  // extension byte
    if (!(header & 0x02)) return fail("encoder wrote an OBU without a size field");
    std::uint64_t size = 0;
    if (!read_leb128(in, pos, size) || size > in.size() - std::min(pos, in.size())) {
      return fail("encoder wrote a truncated OBU");
    }
    if (type == kSequenceHeader && out.profile < 0) {
      // A still picture has the reduced header: profile (3 bits), still_picture,
      // reduced_still_picture_header, then the level (5 bits) of its one operating point.
      if (size < 2 || (in[pos] & 0x18) != 0x18) return fail("encoder wrote no reduced still-picture header");
      out.profile = in[pos] >> 5;
      out.level = ((in[pos] & 0x07) << 2) | (in[pos + 1] >> 6);
    }
    pos += static_cast<std::size_t>(size);
    if (type != kTemporalDelimiter) {
      out.obus.insert(out.obus.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                      in.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  }
  if (out.profile < 0) return fail("the encoder gave no sequence header");
  return out;
}

// Tiles let one frame go to several threads; below about 128 x 128 pixels per tile they
// cost more than they save. The encoder takes them as powers of two, columns first along
// the longer side.
struct TileLog2 {
  unsigned columns = 0, rows = 0;
};
TileLog2 tile_layout(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t by_area = static_cast<std::uint64_t>(width) * height / (128 * 128);
  const std::uint64_t threads = std::max<std::size_t>(1, runtime::configured_processors());
  const std::uint64_t count = std::max<std::uint64_t>(1, std::min(by_area, threads));
  unsigned log2 = 0;
  while ((std::uint64_t{2} << log2) <= count) ++log2;
  TileLog2 t;
  const unsigned major = (log2 + 1) / 2, minor = log2 / 2;
  if (width >= height) {
    t.columns = major;
    t.rows = minor;
  } else {
    t.columns = minor;
    t.rows = major;
  }
  return t;
}

Result<Av1Item> encode_planes(const Planes& p, int speed) {
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK) {
    return fail("could not create the encoder configuration");
  }
  // Profile 1 carries 4:4:4; the monochrome alpha plane fits the main profile.
  cfg.g_profile = p.monochrome ? 0 : 1;
  cfg.g_bit_depth = AOM_BITS_10;
  cfg.g_input_bit_depth = kBitDepth;
  cfg.g_w = p.width;
  cfg.g_h = p.height;
  cfg.g_limit = 1;  // one frame: a still picture with the reduced header
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = static_cast<unsigned>(std::max<std::size_t>(1, runtime::configured_processors()));
  cfg.rc_end_usage = AOM_Q;
  cfg.rc_min_quantizer = static_cast<unsigned>(p.quantizer);
  cfg.rc_max_quantizer = static_cast<unsigned>(p.quantizer);
  cfg.monochrome = p.monochrome ? 1 : 0;

  std::unique_ptr<aom_codec_ctx_t, CodecDestroy> ctx;
  {
    auto raw = std::make_unique<aom_codec_ctx_t>();
    if (aom_codec_enc_init(raw.get(), iface, &cfg, AOM_CODEC_USE_HIGHBITDEPTH) != AOM_CODEC_OK) {
      const char* detail = aom_codec_error_detail(raw.get());
      return fail(std::string("could not create the encoder for ") + std::to_string(p.width) + "x" +
                  std::to_string(p.height) + ": " + (detail ? detail : aom_codec_error(raw.get())));
    }
    ctx.reset(raw.release());
  }
  const auto why = [&] {
    const char* detail = aom_codec_error_detail(ctx.get());
    return std::string(detail ? detail : aom_codec_error(ctx.get()));
  };
  const TileLog2 tiles = tile_layout(p.width, p.height);
  const bool set = aom_codec_control(ctx.get(), AOME_SET_CPUUSED, speed) == AOM_CODEC_OK &&
                   aom_codec_control(ctx.get(), AOME_SET_CQ_LEVEL, p.quantizer) == AOM_CODEC_OK &&
                   aom_codec_control(ctx.get(), AV1E_SET_TILE_COLUMNS, tiles.columns) == AOM_CODEC_OK &&
                   aom_codec_control(ctx.get(), AV1E_SET_TILE_ROWS, tiles.rows) == AOM_CODEC_OK &&
                   aom_codec_control(ctx.get(), AV1E_SET_ROW_MT, 1u) == AOM_CODEC_OK &&
                   aom_codec_control(ctx.get(), AV1E_SET_COLOR_RANGE, AOM_CR_FULL_RANGE) == AOM_CODEC_OK &&
                   (p.monochrome ||
                    (aom_codec_control(ctx.get(), AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709) == AOM_CODEC_OK &&
                     aom_codec_control(ctx.get(), AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB) ==
                         AOM_CODEC_OK &&
                     aom_codec_control(ctx.get(), AV1E_SET_MATRIX_COEFFICIENTS, AOM_CICP_MC_BT_601) ==
                         AOM_CODEC_OK));
  // A mostly flat alpha plane passes for screen content, and intra block copy's hash tables
  // then double the peak memory of an image with transparency for no smaller file.
  const bool no_block_copy = !p.monochrome || aom_codec_control(ctx.get(), AV1E_SET_ENABLE_INTRABC, 0) == AOM_CODEC_OK;
  if (!set || !no_block_copy) return fail("the encoder refused its settings: " + why());
  // Palette coding and the screen-content mode decisions code text, icons and flat fills in
  // far fewer bits than transforms; libaom's own detector misses screenshots with anti-aliased
  // text. Intra block copy stays off: its hash tables would take memory admission does not
  // expect of an image it cannot know is a screenshot.
  if (p.screen && (aom_codec_control(ctx.get(), AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN) != AOM_CODEC_OK ||
                   aom_codec_control(ctx.get(), AV1E_SET_ENABLE_INTRABC, 0) != AOM_CODEC_OK)) {
    return fail("the encoder refused its settings: " + why());
  }

  // Our planes are lent to the encoder as they are. The monochrome plane goes in a 4:2:0
  // image whose chroma (read by the encoder, not coded) is neutral grey.
  aom_image_t img{};
  std::vector<std::uint16_t> grey;
  const aom_img_fmt_t fmt = p.monochrome ? AOM_IMG_FMT_I42016 : AOM_IMG_FMT_I44416;
  if (!aom_img_wrap(&img, fmt, p.width, p.height, 1,
                    reinterpret_cast<unsigned char*>(const_cast<std::uint16_t*>(p.planes[0].data())))) {
    return fail("could not describe the image to the encoder");
  }
  img.bit_depth = kBitDepth;
  img.range = AOM_CR_FULL_RANGE;
  img.monochrome = p.monochrome ? 1 : 0;
  const int stride = static_cast<int>(p.width) * 2;
  img.planes[AOM_PLANE_Y] = reinterpret_cast<unsigned char*>(const_cast<std::uint16_t*>(p.planes[0].data()));
  img.stride[AOM_PLANE_Y] = stride;
  if (p.monochrome) {
    const std::size_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    grey.assign(cw * ch, 512);
    for (int plane : {AOM_PLANE_U, AOM_PLANE_V}) {
      img.planes[plane] = reinterpret_cast<unsigned char*>(grey.data());
      img.stride[plane] = static_cast<int>(cw) * 2;
    }
  } else {
    for (int plane : {AOM_PLANE_U, AOM_PLANE_V}) {
      img.planes[plane] = reinterpret_cast<unsigned char*>(const_cast<std::uint16_t*>(p.planes[plane].data()));
      img.stride[plane] = stride;
    }
  }
  if (!p.monochrome) {
    img.cp = AOM_CICP_CP_BT_709;
    img.tc = AOM_CICP_TC_SRGB;
    img.mc = AOM_CICP_MC_BT_601;
  }

  Bytes obus;
  const auto drain = [&] {
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(ctx.get(), &iter)) {
      if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      const auto* data = static_cast<const std::uint8_t*>(pkt->data.frame.buf);
      obus.insert(obus.end(), data, data + pkt->data.frame.sz);
    }
  };
  if (aom_codec_encode(ctx.get(), &img, 0, 1, 0) != AOM_CODEC_OK) return fail(why());
  drain();
  if (aom_codec_encode(ctx.get(), nullptr, 0, 1, 0) != AOM_CODEC_OK) return fail(why());
  drain();

  auto stream = parse_stream(obus);
  if (!stream) return fail(stream.error());
  if (stream->obus.empty()) return fail("the encoder produced no data");

  Av1Item item;
  item.obus = std::move(stream->obus);
  item.channels = p.monochrome ? 1 : 3;
  item.bit_depth = kBitDepth;
  // av1C: marker and version; profile and level; tier 0, high_bitdepth, not twelve_bit,
  // monochrome and subsampling from our settings, sample position 0; no presentation delay.
  item.av1c = {0x81, static_cast<std::uint8_t>(stream->profile << 5 | stream->level),
               static_cast<std::uint8_t>(0x40 | (p.monochrome ? 0x10 | 0x08 | 0x04 : 0x00)), 0x00};
  return item;
}

// Full-range BT.601 YCbCr at 10 bits, 4:4:4.
Planes color_planes(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, int quantizer) {
  constexpr float kr = 0.299f, kb = 0.114f, kg = 1.0f - kr - kb;
  constexpr float scale = kMax10 / 255.0f;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  Planes p;
  p.width = w;
  p.height = h;
  p.quantizer = quantizer;
  p.planes.assign(3, std::vector<std::uint16_t>(n));
  auto to10 = [](float v) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(kMax10)));
  };
  runtime::parallel_for(0, h, [&](std::size_t y) {
    for (std::size_t i = y * w, end = i + w; i < end; ++i) {
      const float r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
      const float luma = kr * r + kg * g + kb * b;
      p.planes[0][i] = to10(luma * scale);
      p.planes[1][i] = to10((b - luma) / (2.0f * (1.0f - kb)) * scale + 512.0f);
      p.planes[2][i] = to10((r - luma) / (2.0f * (1.0f - kr)) * scale + 512.0f);
    }
  });
  return p;
}

Planes alpha_plane(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, int quantizer) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  Planes p;
  p.width = w;
  p.height = h;
  p.quantizer = quantizer;
  p.monochrome = true;
  p.planes.assign(1, std::vector<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t a = rgba[i * 4 + 3];
    p.planes[0][i] = static_cast<std::uint16_t>(a << 2 | a >> 6);  // 0..255 onto 0..1023
  }
  return p;
}

// Screenshots and flat drawings: over every fourth row, seven pixels in ten repeat their left
// neighbour exactly and few colours occur. Photos and painted art fail both (grain breaks the
// runs; a photo's rows hold tens of thousands of colours), so their encoding is left as it is.
bool looks_like_screen(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  constexpr std::size_t kMaxColours = 16384;
  if (w < 2) return false;
  std::unordered_set<std::uint32_t> colours;
  std::uint64_t same = 0, total = 0;
  for (std::uint32_t y = 0; y < h; y += 4) {
    const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    std::uint32_t left = 0;
    std::memcpy(&left, row, 4);
    for (std::uint32_t x = 1; x < w; ++x) {
      std::uint32_t p = 0;
      std::memcpy(&p, row + 4 * static_cast<std::size_t>(x), 4);
      same += p == left;
      left = p;
      if (colours.insert(p).second && colours.size() > kMaxColours) return false;
    }
    total += w - 1;
  }
  return same * 10 >= total * 7;
}

bool all_opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) return false;
  }
  return true;
}

}  // namespace

int quality_to_quantizer(float q) {
  const float p = q / 100.0f;
  float x;
  if (p >= 0.85f) x = (1.0f - p) * 3.0f;
  else if (p > 0.25f) x = 0.875f - 0.5f * p;
  else x = 1.0f - p;
  const float scaled = x * 255.0f;
  return static_cast<int>(std::min(255.0f, std::round(scaled)));  // halves away from zero
}

int encoder_quantizer(int quantizer) {
  // A line through the quantisers that gave the same file sizes, measured on photos at
  // levels 0 to 100 at speed 4 (bench/avif_encoder_compare tune). At speed 5 it still keeps
  // each level's total over the still corpus within 0.91 to 1.07 of the first encoder's; a
  // step up would take levels 50 and 100 below 0.9.
  return std::clamp(static_cast<int>(std::lround(0.261 * quantizer - 1.4)), 0, 63);
}

EncoderSettings settings_for(float q) {
  EncoderSettings s;
  s.color_quantizer = encoder_quantizer(quality_to_quantizer(q));
  s.alpha_quantizer = encoder_quantizer(kAlphaQuantizer);
  return s;
}

namespace {

// What the encoder is given: the colour planes and, when some pixel is not opaque, alpha.
struct PlaneSet {
  Planes color;
  std::optional<Planes> alpha;
};

PlaneSet plane_set(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                   const EncoderSettings& settings) {
  PlaneSet set;
  set.color = color_planes(rgba, width, height, settings.color_quantizer);
  set.color.screen = looks_like_screen(rgba, width, height);
  if (!all_opaque(rgba)) set.alpha = alpha_plane(rgba, width, height, settings.alpha_quantizer);
  return set;
}

Result<Bytes> encode_plane_set(PlaneSet set, std::uint32_t width, std::uint32_t height, const EncoderSettings& settings) {
  Result<Av1Item> color = fail("");
  std::optional<Result<Av1Item>> alpha;
  auto encode_color = [&] { color = encode_planes(set.color, settings.speed); };
  auto encode_alpha = [&] { alpha = encode_planes(*set.alpha, settings.alpha_speed); };
  if (!set.alpha) {
    encode_color();
  } else if (settings.schedule == PlaneSchedule::Parallel) {
    runtime::parallel_invoke(encode_color, encode_alpha);
  } else {
    encode_color();
    encode_alpha();
  }
  set = PlaneSet{};
  if (!color) return fail("Failed to encode AVIF: " + color.error());
  if (alpha && !*alpha) return fail("Failed to encode AVIF: " + alpha->error());

  std::optional<Av1Item> alpha_item;
  if (alpha) alpha_item = std::move(**alpha);
  auto file = write_container(width, height, *color, Nclx{}, alpha_item);
  if (!file) return fail("Failed to encode AVIF: " + file.error());
  return file;
}

}  // namespace

Result<Bytes> encode_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           const EncoderSettings& settings) {
  if (rgba.size() / 4 < static_cast<std::uint64_t>(width) * height) return fail("Failed to encode AVIF: too few samples");
  return encode_plane_set(plane_set(rgba, width, height, settings), width, height, settings);
}

Result<Bytes> encode_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, float q,
                           PlaneSchedule schedule) {
  EncoderSettings settings = settings_for(q);
  settings.schedule = schedule;
  return encode_rgba8(rgba, width, height, settings);
}

namespace {

// owned, when given, is img itself: its raster is released once the planes exist.
Result<Bytes> compress_image(const image::DecodedImage& img, float q, image::DecodedImage* owned) {
  // Written so that NaN is refused too.
  if (!(q >= 0.0f && q <= 100.0f)) return fail("Quality must be between 0 and 100, got " + text::shortest(q));
  const std::uint32_t w = img.width, h = img.height;
  const auto rgba_megabytes = [](std::uint64_t pixels) { return "~" + std::to_string(pixels / 250'000) + "MB"; };
  if (auto ok = check_dimensions(w, h, "AVIF", rgba_megabytes); !ok) return fail(ok.error());
  // The quality scale starts at 1; below it there is no quantiser to give.
  if (q < 1.0f) return fail("Failed to encode AVIF: quality must be at least 1, got " + text::shortest(q));
  // The source and its 8-bit copy are gone before the encoder, the largest user of
  // memory, starts.
  const EncoderSettings settings = settings_for(q);
  PlaneSet set;
  {
    const Bytes rgba = image::to_rgba8(img);
    if (owned) std::vector<std::uint8_t>().swap(owned->data);
    set = plane_set(rgba, w, h, settings);
  }
  return encode_plane_set(std::move(set), w, h, settings);
}

}  // namespace

Result<Bytes> compress(const image::DecodedImage& img, float q) { return compress_image(img, q, nullptr); }

Result<Bytes> compress(image::DecodedImage&& img, float q) { return compress_image(img, q, &img); }

}  // namespace compression::avif
