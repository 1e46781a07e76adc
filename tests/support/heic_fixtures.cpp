/*
 * Paints a test picture pixel by pixel, has libheif encode it as HEVC and collects the finished
 * file in memory. The steps build on each other: depth and alpha decide the pixel layout, the
 * colour profile and orientation must be set before encoding, and Exif can only be attached once
 * encoding has given an image handle. The context gathers the result, and a writer callback copies
 * it out at the end. Smart pointers release most libheif objects on the early error returns.
 */
#include "support/heic_fixtures.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace fixtures {

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderRelease {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct OptionsFree {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Gets the address of heic()'s output buffer back as userdata. Appending rather than assigning
// keeps the file whole however many calls the write takes.
heif_error append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Quadrant colours on the sample scale of `max`.
void quadrant(std::uint32_t x, std::uint32_t y, const HeicOptions& o, std::uint32_t max, std::uint32_t px[4]) {
  // Integer halves: at 64x48 the right side starts at x = 32 and the bottom at y = 24.
  const bool right = x >= o.width / 2, bottom = y >= o.height / 2;
  px[0] = (!right && !bottom) || (right && bottom) ? max : 0;
  px[1] = (right && !bottom) || (right && bottom) ? max : 0;
  px[2] = (!right && bottom) || (right && bottom) ? max : 0;
  // Integer division: 255 / 4 gives 63 at 8 bits, 1023 / 4 gives 255 at 10.
  px[3] = right ? max / 4 : max;
}

}  // namespace

bool can_make_heic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

Result<Bytes> heic(const HeicOptions& o) {
  // Declared first so that it is destroyed last, after the encoder and the image.
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  heif_encoder* raw_encoder = nullptr;
  heif_error err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder);
  if (err.code != heif_error_Ok) return fail(err.message);
  std::unique_ptr<heif_encoder, EncoderRelease> encoder(raw_encoder);
  heif_encoder_set_lossy_quality(encoder.get(), o.quality);

  const bool wide = o.bit_depth > 8;
  // Above 8 bits each sample takes two bytes, low byte first, so a 10-bit pixel with alpha is 8
  // bytes and an 8-bit one without is 3.
  const heif_chroma chroma = wide ? (o.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (o.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw_image = nullptr;
  err = heif_image_create(static_cast<int>(o.width), static_cast<int>(o.height), heif_colorspace_RGB, chroma, &raw_image);
  if (err.code != heif_error_Ok) return fail(err.message);
  std::unique_ptr<heif_image, ImageRelease> image(raw_image);
  err = heif_image_add_plane(image.get(), heif_channel_interleaved, static_cast<int>(o.width),
                             static_cast<int>(o.height), o.bit_depth);
  if (err.code != heif_error_Ok) return fail(err.message);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int channels = o.alpha ? 4 : 3;
  const std::uint32_t max = (1u << o.bit_depth) - 1;
  for (std::uint32_t y = 0; y < o.height; ++y) {
    // Step by the stride libheif reports, since rows may be padded beyond width * channels.
    std::uint8_t* row = plane + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < o.width; ++x) {
      std::uint32_t px[4];
      quadrant(x, y, o, max, px);
      if (o.flat) {
        // Scales 0..255 to the sample range: at 10 bits 128 becomes 128 * 1023 / 255 = 513. Only
        // the colours are replaced; alpha keeps its left and right halves.
        for (int c = 0; c < 3; ++c) px[c] = (*o.flat)[c] * max / 255;
      }
      for (int c = 0; c < channels; ++c) {
        if (wide) {
          row[(x * channels + c) * 2] = static_cast<std::uint8_t>(px[c]);
          row[(x * channels + c) * 2 + 1] = static_cast<std::uint8_t>(px[c] >> 8);
        } else {
          row[x * channels + c] = static_cast<std::uint8_t>(px[c]);
        }
      }
    }
  }
  std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
  // The options below only point at this profile, so it has to live until the encode call is done.
  std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> nclx(
      heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
  if (o.primaries != 0) {
    nclx->color_primaries = static_cast<heif_color_primaries>(o.primaries);
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    // libheif leaves out the colr box by default, for an old viewer's sake.
    options->output_nclx_profile = nclx.get();
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    err = heif_image_set_nclx_color_profile(image.get(), nclx.get());
    if (err.code != heif_error_Ok) return fail(err.message);
  }
  options->image_orientation = static_cast<heif_orientation>(o.orientation);
  heif_image_handle* handle = nullptr;
  err = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &handle);
  if (err.code != heif_error_Ok) return fail(err.message);
  if (o.exif_orientation != 0) {
    // A little-endian TIFF header and one IFD entry: Orientation (0x0112), SHORT, 1 value.
    const std::uint8_t exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                 static_cast<std::uint8_t>(o.exif_orientation), 0, 0, 0, 0, 0, 0, 0};
    err = heif_context_add_exif_metadata(ctx.get(), handle, exif, sizeof exif);
  }
  // Released before the error check, so a failed Exif call does not leak the handle. Without Exif,
  // err still holds the encoder's success.
  heif_image_handle_release(handle);
  if (err.code != heif_error_Ok) return fail(err.message);
  Bytes out;
  heif_writer writer{1, append};
  err = heif_context_write(ctx.get(), &writer, &out);
  if (err.code != heif_error_Ok) return fail(err.message);
  return out;
}

}  // namespace fixtures
