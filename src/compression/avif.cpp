#include "compression/avif.hpp"

#include <rav1e/rav1e.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "compression/avif_container.hpp"
#include "compression/dimensions.hpp"
#include "runtime/parallel_pool.hpp"

namespace compression::avif {

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- encoding ------------------------------------------------------------------------

struct ConfigUnref {
  void operator()(RaConfig* c) const { rav1e_config_unref(c); }
};
struct ContextUnref {
  void operator()(RaContext* c) const { rav1e_context_unref(c); }
};
struct FrameUnref {
  void operator()(RaFrame* f) const { rav1e_frame_unref(f); }
};
struct PacketUnref {
  void operator()(RaPacket* p) const { rav1e_packet_unref(p); }
};
struct DataUnref {
  void operator()(RaData* d) const { rav1e_data_unref(d); }
};

constexpr int kBitDepth = 10;
constexpr std::uint16_t kMax10 = 1023;

// One plane set to encode: three full-resolution planes for colour, one for alpha.
struct Planes {
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint16_t>> planes;
  int quantizer = 0;
  bool monochrome = false;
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

// An image item holds the sequence header and frame OBUs only: temporal delimiters go.
Result<Bytes> strip_temporal_delimiters(const Bytes& in) {
  constexpr int kTemporalDelimiter = 2;
  Bytes out;
  out.reserve(in.size());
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
    pos += static_cast<std::size_t>(size);
    if (type != kTemporalDelimiter) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(start), in.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return out;
}

// Tiles let rav1e spread one frame over its threads; below about 128 x 128 pixels per
// tile they cost more than they save.
int tile_count(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t by_area = static_cast<std::uint64_t>(width) * height / (128 * 128);
  const std::uint64_t threads = std::max<std::size_t>(1, runtime::configured_processors());
  return static_cast<int>(std::max<std::uint64_t>(1, std::min(by_area, threads)));
}

Result<Av1Item> encode_planes(const Planes& p) {
  std::unique_ptr<RaConfig, ConfigUnref> cfg(rav1e_config_default());
  if (!cfg) return fail("could not create the encoder configuration");
  const auto set = [&](const char* key, int value) { return rav1e_config_parse_int(cfg.get(), key, value) >= 0; };
  if (!set("width", static_cast<int>(p.width)) || !set("height", static_cast<int>(p.height)) ||
      !set("speed", kSpeed) || !set("quantizer", p.quantizer) || !set("tiles", tile_count(p.width, p.height)) ||
      rav1e_config_parse(cfg.get(), "still_picture", "true") < 0) {
    return fail("the encoder refused its settings");
  }
  if (rav1e_config_set_pixel_format(cfg.get(), kBitDepth, p.monochrome ? RA_CHROMA_SAMPLING_CS400 : RA_CHROMA_SAMPLING_CS444,
                                    RA_CHROMA_SAMPLE_POSITION_UNKNOWN, RA_PIXEL_RANGE_FULL) < 0) {
    return fail("the encoder refused the pixel format");
  }
  if (!p.monochrome && rav1e_config_set_color_description(cfg.get(), RA_MATRIX_COEFFICIENTS_BT601,
                                                          RA_COLOR_PRIMARIES_BT709, RA_TRANSFER_CHARACTERISTICS_SRGB) < 0) {
    return fail("the encoder refused the colour description");
  }
  std::unique_ptr<RaContext, ContextUnref> ctx(rav1e_context_new(cfg.get()));
  if (!ctx) return fail("could not create the encoder for " + std::to_string(p.width) + "x" + std::to_string(p.height));

  {
    std::unique_ptr<RaFrame, FrameUnref> frame(rav1e_frame_new(ctx.get()));
    if (!frame) return fail("could not create a frame");
    const std::size_t stride = static_cast<std::size_t>(p.width) * 2;
    for (std::size_t i = 0; i < p.planes.size(); ++i) {
      rav1e_frame_fill_plane(frame.get(), static_cast<int>(i), reinterpret_cast<const std::uint8_t*>(p.planes[i].data()),
                             p.planes[i].size() * 2, static_cast<std::ptrdiff_t>(stride), 2);
    }
    const RaEncoderStatus sent = rav1e_send_frame(ctx.get(), frame.get());
    if (sent != RA_ENCODER_STATUS_SUCCESS) return fail(rav1e_status_to_str(sent));
  }
  const RaEncoderStatus flushed = rav1e_send_frame(ctx.get(), nullptr);
  if (flushed != RA_ENCODER_STATUS_SUCCESS) return fail(rav1e_status_to_str(flushed));

  Bytes obus;
  for (;;) {
    RaPacket* raw = nullptr;
    const RaEncoderStatus st = rav1e_receive_packet(ctx.get(), &raw);
    std::unique_ptr<RaPacket, PacketUnref> packet(raw);
    if (st == RA_ENCODER_STATUS_SUCCESS) {
      if (packet) obus.insert(obus.end(), packet->data, packet->data + packet->len);
    } else if (st == RA_ENCODER_STATUS_ENCODED) {
      continue;
    } else if (st == RA_ENCODER_STATUS_LIMIT_REACHED) {
      break;
    } else {
      // After the flush the encoder never waits for more frames; anything else is a failure.
      return fail(rav1e_status_to_str(st));
    }
  }
  auto stripped = strip_temporal_delimiters(obus);
  if (!stripped) return fail(stripped.error());
  if (stripped->empty()) return fail("the encoder produced no data");

  Av1Item item;
  item.obus = std::move(*stripped);
  item.channels = p.monochrome ? 1 : 3;
  item.bit_depth = kBitDepth;
  std::unique_ptr<RaData, DataUnref> seq(rav1e_container_sequence_header(ctx.get()));
  if (!seq || seq->len < 4) return fail("the encoder gave no sequence header");
  std::copy_n(seq->data, 4, item.av1c.begin());
  // rav1e's record gets chroma_subsampling_y wrong for 4:0:0; the flags byte is known
  // from our settings: high_bitdepth, not twelve_bit, monochrome, subsampling, position 0.
  item.av1c[2] = static_cast<std::uint8_t>((item.av1c[2] & 0x80) | 0x40 | (p.monochrome ? 0x10 | 0x08 | 0x04 : 0x00));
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

Planes alpha_plane(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  Planes p;
  p.width = w;
  p.height = h;
  p.quantizer = kAlphaQuantizer;
  p.monochrome = true;
  p.planes.assign(1, std::vector<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t a = rgba[i * 4 + 3];
    p.planes[0][i] = static_cast<std::uint16_t>(a << 2 | a >> 6);  // 0..255 onto 0..1023
  }
  return p;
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

Result<Bytes> encode_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, float q,
                           PlaneSchedule schedule) {
  if (rgba.size() / 4 < static_cast<std::uint64_t>(width) * height) return fail("Failed to encode AVIF: too few samples");
  const bool with_alpha = !all_opaque(rgba);
  const int quantizer = quality_to_quantizer(q);

  Result<Av1Item> color = fail("");
  std::optional<Result<Av1Item>> alpha;
  auto encode_color = [&] { color = encode_planes(color_planes(rgba, width, height, quantizer)); };
  auto encode_alpha = [&] { alpha = encode_planes(alpha_plane(rgba, width, height)); };
  if (!with_alpha) {
    encode_color();
  } else if (schedule == PlaneSchedule::Parallel) {
    runtime::parallel_invoke(encode_color, encode_alpha);
  } else {
    encode_color();
    encode_alpha();
  }
  if (!color) return fail("Failed to encode AVIF: " + color.error());
  if (alpha && !*alpha) return fail("Failed to encode AVIF: " + alpha->error());

  std::optional<Av1Item> alpha_item;
  if (alpha) alpha_item = std::move(**alpha);
  auto file = write_container(width, height, *color, Nclx{}, alpha_item);
  if (!file) return fail("Failed to encode AVIF: " + file.error());
  return file;
}

Result<Bytes> compress(const image::DecodedImage& img, float q) {
  // Written so that NaN is refused too.
  if (!(q >= 0.0f && q <= 100.0f)) return fail("Quality must be between 0 and 100, got " + text::shortest(q));
  const std::uint32_t w = img.width, h = img.height;
  const auto rgba_megabytes = [](std::uint64_t pixels) { return "~" + std::to_string(pixels / 250'000) + "MB"; };
  if (auto ok = check_dimensions(w, h, "AVIF", rgba_megabytes); !ok) return fail(ok.error());
  // The quality scale starts at 1; below it there is no quantiser to give.
  if (q < 1.0f) return fail("Failed to encode AVIF: quality must be at least 1, got " + text::shortest(q));
  const Bytes rgba = image::to_rgba8(img);
  return encode_rgba8(rgba, w, h, q, PlaneSchedule::Parallel);
}

}  // namespace compression::avif
