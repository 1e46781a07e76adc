/*
 * Supplies ICC profiles to the tests as byte vectors, either read from fixed system paths or built
 * in memory with lcms2. A path that does not exist gives an empty vector rather than an error, so
 * a test that depends on a profile has to check for emptiness itself. The built profiles go
 * through one helper that serialises and closes them.
 */
#pragma once
// ICC profiles for the colour tests: free ones from Debian packages (icc-profiles-free,
// colord-data, libgs-common), and a Display P3 one made here with lcms2.
#include <lcms2.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/fixtures.hpp"

namespace colour_profiles {

inline std::vector<std::uint8_t> load(const char* path) {
  return std::filesystem::exists(path) ? fixtures::read_file(path) : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> adobe_rgb() { return load("/usr/share/color/icc/colord/AdobeRGB1998.icc"); }
inline std::vector<std::uint8_t> prophoto() { return load("/usr/share/color/icc/colord/ProPhotoRGB.icc"); }
inline std::vector<std::uint8_t> srgb() { return load("/usr/share/color/icc/sRGB.icc"); }
inline std::vector<std::uint8_t> cmyk() { return load("/usr/share/color/icc/ghostscript/default_cmyk.icc"); }

// Takes ownership of p and closes it. The first save has no buffer and only reports the size; the
// second fills a vector of that size.
inline std::vector<std::uint8_t> save(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

inline std::vector<std::uint8_t> display_p3() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  auto bytes = save(cmsCreateRGBProfile(&white, &primaries, curves));
  // One curve serves all three channels, so it is freed once, after the profile has been saved.
  cmsFreeToneCurve(curve);
  return bytes;
}

// A grey profile with a plain gamma curve.
inline std::vector<std::uint8_t> gray_gamma(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  auto bytes = save(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

}  // namespace colour_profiles
