// HEIF sources (HEIC photos) through libheif: the primary image only, grids assembled whole,
// turned upright by the container's irot and imir (libheif applies them, so the EXIF
// orientation inside is never read, or the photo would turn twice), alpha kept. Up to 8 bits
// as Rgb8/Rgba8, deeper as Rgb16/Rgba16 scaled to the full 16-bit range, converted to sRGB
// through its colr box (an ICC profile, else nclx primaries and transfer). Thumbnails, depth
// maps and other auxiliary images are never decoded.
#include <libheif/heif.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/decoders/heif_canvas.hpp"

namespace image::decoders {

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

std::string heif_text(const heif_error& e) {
  if (e.code == heif_error_Unsupported_feature && e.subcode == heif_suberror_Unsupported_codec) {
    return "no decoder for this HEIF image's compression is available";
  }
  return e.message && e.message[0] ? e.message : "unknown libheif error";
}

// Bytes libheif holds beside our raster while it decodes: its own interleaved copy of the same
// size, the codec's planes (up to three full ones at up to two bytes a sample) and the alpha plane.
std::uint64_t working_bytes(std::uint64_t pixels, PixelLayout layout, bool alpha) {
  const std::uint64_t sample = bytes_per_sample(layout);
  return pixels * bytes_per_pixel(layout) + pixels * sample * (3 + (alpha ? 1 : 0));
}

// Interleaved samples of `bits` bits (little-endian in 16-bit words) to the full 16-bit range.
void widen_row(const std::uint8_t* in, std::uint8_t* out, std::size_t samples, int bits) {
  const std::uint32_t max = (1u << bits) - 1;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint32_t v = std::min<std::uint32_t>(in[2 * i] | (in[2 * i + 1] << 8), max);
    const auto wide = static_cast<std::uint16_t>((v * 65535u + max / 2) / max);
    std::memcpy(out + 2 * i, &wide, 2);
  }
}

// The container's colour description of the primary image; a profile libheif cannot hand over
// leaves the pixels as decoded, like a missing one.
colour::SourceColour colour_of(const heif_image_handle* handle) {
  colour::SourceColour out;
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
      if (size == 0 || size > colour::kMaxProfileBytes) break;
      out.icc.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle, out.icc.data()).code != heif_error_Ok) out.icc.clear();
      break;
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* nclx = nullptr;
      if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        out.nclx = colour::Nclx{static_cast<std::uint16_t>(nclx->color_primaries),
                                static_cast<std::uint16_t>(nclx->transfer_characteristics)};
      }
      heif_nclx_color_profile_free(nclx);
      break;
    }
    default: break;
  }
  return out;
}

template <typename T>
void unpremultiply(DecodedImage& img) {
  constexpr std::uint32_t kMax = std::numeric_limits<T>::max();
  T* p = reinterpret_cast<T*>(img.data.data());
  for (std::size_t i = 0; i < img.pixel_count(); ++i, p += 4) {
    const std::uint32_t a = p[3];
    if (a == 0 || a == kMax) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<T>(std::min<std::uint32_t>(kMax, (p[c] * kMax + a / 2) / a));
  }
}

// The declared sizes against the allocation limit before libheif sees the file: the output
// canvas with libheif's working copies, the largest part decoded beside it, and the parts'
// pixels together bounded by a few times the canvas so that repeated tiles cannot take minutes.
Status check_declared(Bytes bytes, PixelLayout layout, bool alpha) {
  auto canvas = heif::declared_canvas(bytes);
  if (!canvas) return fail(canvas.error());
  const heif::Extent out = canvas->output;
  if (out.pixels() == 0) return fail("the image has no size");
  const std::uint64_t around = working_bytes(out.pixels(), layout, alpha);
  if (auto ok = check_allocation(out.width, out.height, layout, around); !ok) return ok;
  const heif::Extent part = canvas->largest_part;
  if (part.pixels() > 0) {
    const std::uint64_t beside = out.pixels() * bytes_per_pixel(layout) + around;
    if (auto ok = check_allocation(part.width, part.height, layout, beside); !ok) return ok;
  }
  const std::uint64_t bound = 4 * std::max<std::uint64_t>(out.pixels(), std::uint64_t{1} << 22);
  if (canvas->part_pixels > bound) {
    return fail("the image's parts add up to " + std::to_string(canvas->part_pixels) + " pixels, more than four times its " +
                std::to_string(out.width) + "x" + std::to_string(out.height) + " canvas");
  }
  return {};
}

}  // namespace

Result<DecodedImage> decode_heic(Bytes bytes) {
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return fail("out of memory");
  // The bytes outlive the context; libheif's own security limits (sides, item counts) apply.
  heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return fail(heif_text(err));
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok) return fail(heif_text(err));
  std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);

  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return fail("the image has no size");
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  const PixelLayout layout = wide ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                                  : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  if (auto ok = check_allocation(w, h, layout, working_bytes(pixels, layout, alpha)); !ok) return fail(ok.error());
  if (auto ok = check_declared(bytes, layout, alpha); !ok) return fail(ok.error());

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return fail("out of memory");
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  constexpr bool little = std::endian::native == std::endian::little;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw_image = nullptr;
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, options.get());
  if (err.code != heif_error_Ok) return fail(heif_text(err));
  std::unique_ptr<heif_image, ImageRelease> decoded(raw_image);

  // The decoded image is what counts: the coded stream may disagree with the container.
  const int dw = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int dh = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (!plane || dw <= 0 || dh <= 0) return fail("the decoder returned no picture");
  auto out = DecodedImage::allocate(static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh), layout);
  if (!out) return fail(out.error());
  const std::size_t row = out->row_bytes();
  if (static_cast<std::size_t>(stride) < row) return fail("the decoder returned a short row");
  const int bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
  for (int y = 0; y < dh; ++y) {
    const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
    std::uint8_t* to = out->data.data() + static_cast<std::size_t>(y) * row;
    if (!wide) {
      std::memcpy(to, in, row);
    } else if (little && bits >= 16) {
      std::memcpy(to, in, row);
    } else {
      widen_row(in, to, row / 2, std::clamp(bits, 1, 16));
    }
  }
  const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(decoded.get()) != 0;
  const colour::SourceColour colour = colour_of(handle.get());
  decoded.reset();
  handle.reset();
  ctx.reset();
  if (premultiplied) wide ? unpremultiply<std::uint16_t>(*out) : unpremultiply<std::uint8_t>(*out);
  colour::convert_to_srgb(*out, colour);
  return out;
}

}  // namespace image::decoders
