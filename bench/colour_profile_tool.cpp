// Helpers for the colour benchmarks, with lcms2:
//   colour_profile_tool p3 OUT.icc          writes a Display P3 profile (D65, P3 primaries, sRGB curve)
//   colour_profile_tool embed IN.jpg ICC OUT.jpg
//                                           copies a JPEG with the profile put in APP2 markers right
//                                           after SOI, its image data untouched
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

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
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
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
  constexpr std::size_t kPiece = 65519;
  const std::size_t pieces = (icc.size() + kPiece - 1) / kPiece;
  std::vector<unsigned char> o{0xff, 0xd8};
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t n = std::min(kPiece, icc.size() - i * kPiece);
    const std::size_t len = 2 + 12 + 2 + n;
    o.insert(o.end(), {0xff, 0xe2, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len & 0xff)});
    const char tag[12] = "ICC_PROFILE";
    o.insert(o.end(), tag, tag + 12);
    o.push_back(static_cast<unsigned char>(i + 1));
    o.push_back(static_cast<unsigned char>(pieces));
    o.insert(o.end(), icc.begin() + static_cast<long>(i * kPiece), icc.begin() + static_cast<long>(i * kPiece + n));
  }
  o.insert(o.end(), jpeg.begin() + 2, jpeg.end());
  return write(out, o) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "p3") == 0) return p3(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "embed") == 0) return embed(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: colour_profile_tool p3 OUT.icc | embed IN.jpg PROFILE.icc OUT.jpg\n");
  return 2;
}
