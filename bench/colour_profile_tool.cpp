// Helpers for the colour benchmarks, with lcms2:
//   colour_profile_tool p3 OUT.icc          writes a Display P3 profile (D65, P3 primaries, sRGB curve)
//   colour_profile_tool embed IN.jpg ICC OUT.jpg
//                                           copies a JPEG with the profile put in APP2 markers right
//                                           after SOI, its image data untouched
//   colour_profile_tool heic-p3 IN.ppm OUT.heic
//                                           encodes a binary PPM (8-bit) as HEIC whose colour is
//                                           given by nclx code points only: Display P3 primaries,
//                                           sRGB transfer (libheif writes no nclx of its own accord)
#include <lcms2.h>
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Makes inputs for colour tests: an ICC profile built from primaries and a curve, a JPEG carrying
// a given profile, and a HEIC described by code points alone. main picks a command by its name and
// exact argument count, and the command's result becomes the exit status. embed and heic_p3 load
// whole files through read(), which gives an empty vector for a file it cannot open, so their size
// checks also catch a missing input.
std::vector<unsigned char> read(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool write(const char* path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

int p3(const char* out) {
  // In lcms2's type 4 the order is gamma, a, b, c, d: (a*x + b)^gamma from d upwards and c*x below
  // it. At x = 0.04045 both branches give about 0.00313, so the curve has no step.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  // All three channels point at one curve, so it is freed once, after the profile is closed.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Display P3 (made for benchmarks)");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  const bool ok = cmsSaveProfileToFile(p, out);
  cmsCloseProfile(p);
  cmsFreeToneCurve(curve);
  return ok ? 0 : 1;
}

int embed(const char* in, const char* icc_path, const char* out) {
  const auto jpeg = read(in);
  const auto icc = read(icc_path);
  if (jpeg.size() < 2 || jpeg[0] != 0xff || jpeg[1] != 0xd8 || icc.empty()) return 1;
  // A segment's 16-bit length counts itself (2), the tag (12) and the two numbering bytes, which
  // leaves 65535 - 16 = 65519 for data. A 70000-byte profile gives two pieces, of 65519 and 4481
  // bytes.
  constexpr std::size_t kPiece = 65519;
  const std::size_t pieces = (icc.size() + kPiece - 1) / kPiece;
  std::vector<unsigned char> o{0xff, 0xd8};
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t n = std::min(kPiece, icc.size() - i * kPiece);
    const std::size_t len = 2 + 12 + 2 + n;
    o.insert(o.end(), {0xff, 0xe2, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len & 0xff)});
    // Eleven letters and the terminating zero fill the 12 bytes exactly; the zero is part of the
    // tag and is copied too.
    const char tag[12] = "ICC_PROFILE";
    o.insert(o.end(), tag, tag + 12);
    o.push_back(static_cast<unsigned char>(i + 1));
    o.push_back(static_cast<unsigned char>(pieces));
    o.insert(o.end(), icc.begin() + static_cast<long>(i * kPiece), icc.begin() + static_cast<long>(i * kPiece + n));
  }
  // Skips the source's own SOI, as o already begins with one.
  o.insert(o.end(), jpeg.begin() + 2, jpeg.end());
  return write(out, o) ? 0 : 1;
}

// "P6 W H 255" and the samples; comments are not expected (ImageMagick writes none).
int heic_p3(const char* in, const char* out) {
  const auto ppm = read(in);
  int w = 0, h = 0, max = 0, used = 0;
  if (ppm.size() < 16 || std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 ||
      max != 255 || w <= 0 || h <= 0) {
    return 1;
  }
  // Exactly one whitespace byte separates 255 from the samples. For "P6 768 512 255" used is 14,
  // so the samples start at byte 15 and a row takes 2304 bytes.
  const std::size_t row = static_cast<std::size_t>(w) * 3, start = static_cast<std::size_t>(used) + 1;
  if (ppm.size() < start + row * static_cast<std::size_t>(h)) return 1;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  heif_encoding_options* options = heif_encoding_options_alloc();
  // Stops at the first failure, leaving later pointers null, which is why the releases below test
  // image and encoder.
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
            heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
  if (ok) {
    heif_encoder_set_lossy_quality(encoder, 90);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copies row by row because the plane's stride may be wider than the packed PPM row.
    for (int y = 0; y < h; ++y) std::memcpy(plane + static_cast<std::size_t>(y) * stride, &ppm[start + row * y], row);
    nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    // The options only point at nclx, so it must stay allocated until the encode is over.
    options->output_nclx_profile = nclx;
    // When set, this option makes libheif leave the nclx box out, and the file would lose its only
    // colour description.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    ok = heif_image_set_nclx_color_profile(image, nclx).code == heif_error_Ok &&
         heif_context_encode_image(ctx, image, encoder, options, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, out).code == heif_error_Ok;
  }
  heif_encoding_options_free(options);
  heif_nclx_color_profile_free(nclx);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(ctx);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "p3") == 0) return p3(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "embed") == 0) return embed(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "heic-p3") == 0) return heic_p3(argv[2], argv[3]);
  std::fprintf(stderr, "usage: colour_profile_tool p3 OUT.icc | embed IN.jpg PROFILE.icc OUT.jpg | heic-p3 IN.ppm OUT.heic\n");
  return 2;
}
