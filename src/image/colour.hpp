#pragma once
// Colour management at decode: a source's pixels are turned into sRGB once, right after
// decoding, so every output, card picture and drag icon shows the same colours, and the
// outputs carry plain sRGB and no profile.
//
// Takes what a decoder found: an embedded ICC profile, or CICP code points (AVIF/HEIF nclx).
// - No profile, an sRGB profile (by its colorants and curves, whatever its name) or BT.709/sRGB
//   code points: nothing is done and nothing is built; the pixels stay byte for byte as decoded.
// - RGB profiles on RGB layouts, grey profiles on grey layouts, 8-bit, 16-bit and float; alpha
//   is never touched. Perceptual intent with black-point compensation.
// - A profile lcms2 refuses, one that does not fit the layout (grey on RGB, CMYK on RGB, ...),
//   or HDR code points (PQ, HLG): the pixels stay as decoded and a diagnostic text comes back.
// Transforms are cached by the profile's bytes (at most kCacheEntries profiles), so a batch
// from one camera builds one transform. Every function here is thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace image::colour {

// CICP code points (ITU-T H.273) as AVIF/HEIF nclx boxes carry them.
struct Nclx {
  std::uint16_t primaries = 2;  // 1 BT.709, 9 BT.2020, 11 DCI-P3, 12 Display P3, 2 unspecified
  std::uint16_t transfer = 2;   // 1/6/14/15 BT.709, 13 sRGB, 16 PQ, 18 HLG, 2 unspecified
};

// What a decoder found about its source's colours: an embedded ICC profile (empty if none)
// or, without one, CICP signalling.
struct SourceColour {
  std::vector<std::uint8_t> icc;
  std::optional<Nclx> nclx;
};

// Profiles larger than this are refused (the largest JPEG can carry is 255 x 65519 bytes).
inline constexpr std::size_t kMaxProfileBytes = 16u << 20;
inline constexpr std::size_t kCacheEntries = 16;

// Converts img's pixels to sRGB in place (alpha untouched). Returns nothing when done or when
// nothing was needed (sRGB/no profile); a diagnostic text when the profile was refused or
// damaged, in which case the pixels are left exactly as decoded (the file never fails).
[[nodiscard]] std::optional<std::string> to_srgb(DecodedImage& img, const SourceColour& colour);

// to_srgb, with its diagnostic (if any) written to standard error as
// "Note: colour profile ignored: {text}" while informational lines are on (-v on the command line).
void convert_to_srgb(DecodedImage& img, const SourceColour& colour);

// Writes that line for a diagnostic a decoder got elsewhere (a CMYK profile refused).
void note_ignored(const std::string& text);

// True when the profile describes sRGB (or is empty): converting through it would change nothing.
bool is_srgb(std::span<const std::uint8_t> icc);

// True when to_srgb would change pixels of a layout the colours fit (not sRGB, not refused).
bool converts(const SourceColour& colour);

// A CMYK profile's transform to sRGB, 8-bit (or 16-bit with `deep`) samples in and out.
// `inverted` is Adobe's CMYK (0 = full ink), as libjpeg hands it over when the file has an
// Adobe marker.
class CmykToSrgb {
 public:
  // Errors: the profile's diagnostic text (refused, damaged, or not a CMYK profile).
  [[nodiscard]] static Result<CmykToSrgb> make(std::span<const std::uint8_t> icc, bool inverted,
                                                bool deep = false);
  // Converts n pixels of 4 samples into n pixels of 3 samples (the buffers must not overlap).
  void run(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t n) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace image::colour
