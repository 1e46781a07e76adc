/*
 * Converts a colour from a described RGB space to sRGB in double precision. Samples are
 * linearised, taken to XYZ, adapted from the source white to sRGB's white, taken through the
 * inverse sRGB matrix, then clipped and encoded. Each space is a function-local static holding
 * chromaticities and a decoding curve, handed out by reference.
 */
#pragma once
// Expected colours worked out from the colour spaces' published primaries, white points and
// curves (plain matrix arithmetic with Bradford adaptation), independent of lcms2.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace colour_reference {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

inline Vec mul(const Mat& m, const Vec& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

inline Mat mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Divides the adjugate by the determinant, which must not be zero. Three primaries on one line
// would make it zero.
inline Mat inverse(const Mat& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// Turns an xy chromaticity into XYZ scaled to Y = 1, so y must not be zero. The white (0.3127,
// 0.3290) becomes about (0.9505, 1, 1.0891).
inline Vec xyz(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

struct Space {
  std::array<double, 2> r, g, b, white;
  std::function<double(double)> to_linear;
};

inline Mat to_xyz(const Space& s) {
  const Vec R = xyz(s.r[0], s.r[1]), G = xyz(s.g[0], s.g[1]), B = xyz(s.b[0], s.b[1]);
  const Mat m{{{R[0], G[0], B[0]}, {R[1], G[1], B[1]}, {R[2], G[2], B[2]}}};
  // Solves for the amount of each primary that makes r = g = b = 1 land exactly on the white
  // point. Those amounts then scale the columns, not the rows.
  const Vec k = mul(inverse(m), xyz(s.white[0], s.white[1]));
  Mat out = m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] *= k[j];
  return out;
}

// Scales in the Bradford cone space by the ratio of the two whites, so `from` maps exactly onto
// `to`. Equal whites give the identity, up to rounding.
inline Mat bradford(const Vec& from, const Vec& to) {
  const Mat b{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec f = mul(b, from), t = mul(b, to);
  const Mat d{{{t[0] / f[0], 0, 0}, {0, t[1] / f[1], 0}, {0, 0, t[2] / f[2]}}};
  return mul(inverse(b), mul(d, b));
}

inline double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double linear_to_srgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

inline const Space& srgb() {
  static const Space s{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}, srgb_to_linear};
  return s;
}
inline const Space& adobe_rgb() {
  static const Space s{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.3290},
                       [](double v) { return std::pow(v, 563.0 / 256.0); }};
  return s;
}
// The only space here whose white differs from sRGB's, so it is the one that really exercises the
// adaptation step.
inline const Space& prophoto() {
  static const Space s{{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, {0.3457, 0.3585},
                       [](double v) { return std::pow(v, 1.8); }};
  return s;
}
inline const Space& display_p3() {
  static const Space s{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}, srgb_to_linear};
  return s;
}
// Uses the sRGB curve, so it is a reference only for input decoded with that curve.
inline const Space& bt2020() {
  static const Space s{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}, srgb_to_linear};
  return s;
}

// A colour given in `from` (samples in [0, 1]) as sRGB samples in [0, 1], clipped.
inline Vec to_srgb(const Space& from, const Vec& v) {
  const Vec lin{from.to_linear(v[0]), from.to_linear(v[1]), from.to_linear(v[2])};
  Vec x = mul(to_xyz(from), lin);
  x = mul(bradford(xyz(from.white[0], from.white[1]), xyz(srgb().white[0], srgb().white[1])), x);
  const Vec out = mul(inverse(to_xyz(srgb())), x);
  // Clipping comes before encoding, so out-of-gamut results stay in [0, 1] and fit eight bits
  // after scaling by 255.
  return {linear_to_srgb(std::clamp(out[0], 0.0, 1.0)), linear_to_srgb(std::clamp(out[1], 0.0, 1.0)),
          linear_to_srgb(std::clamp(out[2], 0.0, 1.0))};
}

// Grey 128 in Adobe RGB is about 0.2196 in linear light, which encodes to 0.506 in sRGB and rounds
// to 129.
inline std::array<std::uint8_t, 3> to_srgb8(const Space& from, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const Vec v = to_srgb(from, {r / 255.0, g / 255.0, b / 255.0});
  return {static_cast<std::uint8_t>(std::lround(v[0] * 255)), static_cast<std::uint8_t>(std::lround(v[1] * 255)),
          static_cast<std::uint8_t>(std::lround(v[2] * 255))};
}

}  // namespace colour_reference
