/*
 * Converts decoded pixels to sRGB, guided by an embedded ICC profile or, without one, by CICP code
 * points. Either source is first made into a Converter, which says that nothing needs doing, that
 * the colours are refused and why, or which kind of profile applies. Converters sit in a
 * process-wide cache and build an lcms2 transform per pair of pixel formats on first request, so
 * images that share a profile can share the work. to_srgb rewrites grey and RGB images in place,
 * while CmykToSrgb reads CMYK samples and writes RGB to a second buffer.
 */
#include "image/colour.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/diagnostics.hpp"
#include "runtime/parallel_pool.hpp"

namespace image::colour {

namespace {

// lcms2 reports through one process-wide handler; each thread keeps its own last message.
thread_local std::string t_lcms_error;

// Keeps the first message since the last clear, so follow-on errors do not hide the cause. Callers
// therefore clear t_lcms_error before the call they want explained.
extern "C" void on_lcms_error(cmsContext, cmsUInt32Number, const char* text) {
  if (t_lcms_error.empty() && text) t_lcms_error = text;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(on_lcms_error); });
}

std::string take_lcms_error(std::string_view fallback) {
  std::string text = t_lcms_error.empty() ? std::string(fallback) : std::move(t_lcms_error);
  t_lcms_error.clear();
  return text;
}

struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The sRGB transfer curve as an ICC parametric curve (type 4).
cmsToneCurve* srgb_curve() {
  // In the order g, a, b, c, d: (a*x + b)^g from d upwards and c*x below. At x = 0.04045 both
  // branches give about 0.00313, so the curve has no visible jump.
  static constexpr cmsFloat64Number kParams[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, kParams);
}

struct CurveDeleter {
  void operator()(cmsToneCurve* c) const {
    if (c) cmsFreeToneCurve(c);
  }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

Profile gray_srgb_profile() {
  Curve curve(srgb_curve());
  return Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

// Whether a tone curve follows sRGB's within half an 8-bit step.
bool is_srgb_curve(const cmsToneCurve* curve) {
  if (!curve) return false;
  static const Curve reference(srgb_curve());
  for (int i = 0; i <= 64; ++i) {
    const float x = static_cast<float>(i) / 64.0f;
    // The curves give linear light, where half a step is about 0.00196. A plain 2.2 gamma gives
    // 0.2176 at x = 0.5 against sRGB's 0.2140, a gap of 0.0036, so it is not taken for sRGB.
    if (std::fabs(cmsEvalToneCurveFloat(curve, x) - cmsEvalToneCurveFloat(reference.get(), x)) > 0.5f / 255.0f) {
      return false;
    }
  }
  return true;
}

bool close_xyz(const cmsCIEXYZ* a, const cmsCIEXYZ& b) {
  constexpr double kTolerance = 0.0025;  // well above the fixed-point rounding of different sRGB files
  return a && std::fabs(a->X - b.X) < kTolerance && std::fabs(a->Y - b.Y) < kTolerance &&
         std::fabs(a->Z - b.Z) < kTolerance;
}

// The header's colour space as a number: a damaged file may hold a value no enumerator names.
std::uint32_t colour_space(cmsHPROFILE p) { return cmsGetColorSpace(p); }

// An RGB matrix/shaper profile with sRGB's colorants and curves is sRGB whatever it is called.
bool describes_srgb(cmsHPROFILE p) {
  // The reference colorants are read from lcms2's own sRGB profile through the same tags, so like
  // is compared with like. They are copied out because the tag data belongs to the profile, which
  // closes at the end of the lambda.
  static const std::array<cmsCIEXYZ, 3> kColorants = [] {
    std::array<cmsCIEXYZ, 3> c{};
    Profile srgb(cmsCreate_sRGBProfile());
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) c[i] = *static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tags[i]));
    return c;
  }();
  const std::uint32_t space = colour_space(p);
  // A grey profile has no colorants, so its curve alone decides.
  if (space == cmsSigGrayData) {
    return is_srgb_curve(static_cast<const cmsToneCurve*>(cmsReadTag(p, cmsSigGrayTRCTag)));
  }
  if (space != cmsSigRgbData || !cmsIsMatrixShaper(p)) return false;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int i = 0; i < 3; ++i) {
    if (!close_xyz(static_cast<const cmsCIEXYZ*>(cmsReadTag(p, colorants[i])), kColorants[i])) return false;
    if (!is_srgb_curve(static_cast<const cmsToneCurve*>(cmsReadTag(p, curves[i])))) return false;
  }
  return true;
}

cmsUInt32Number lcms_format(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return TYPE_GRAY_8;
    case PixelLayout::GrayAlpha8: return TYPE_GRAYA_8;
    case PixelLayout::Rgb8: return TYPE_RGB_8;
    case PixelLayout::Rgba8: return TYPE_RGBA_8;
    case PixelLayout::Gray16: return TYPE_GRAY_16;
    case PixelLayout::GrayAlpha16: return TYPE_GRAYA_16;
    case PixelLayout::Rgb16: return TYPE_RGB_16;
    case PixelLayout::Rgba16: return TYPE_RGBA_16;
    case PixelLayout::RgbF32: return TYPE_RGB_FLT;
    case PixelLayout::RgbaF32: return TYPE_RGBA_FLT;
  }
  return 0;
}

bool is_gray(PixelLayout layout) { return channels(layout) <= 2; }

constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;
// COPY_ALPHA carries transparency over; without it lcms2 does not write the output's extra
// channel.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA;

// What one profile (or one set of code points) asks for, with its transforms built on first use.
class Converter {
 public:
  // Identity and Refused carry no profile, so transform() is meant for the other three, which name
  // the colour space of source_.
  enum class Kind { Identity, Refused, Rgb, Gray, Cmyk };

  static std::shared_ptr<Converter> identity() { return std::make_shared<Converter>(Kind::Identity); }
  static std::shared_ptr<Converter> refused(std::string why) {
    auto c = std::make_shared<Converter>(Kind::Refused);
    c->why_ = std::move(why);
    return c;
  }

  explicit Converter(Kind kind) : kind_(kind) {}
  Converter(Kind kind, Profile source) : kind_(kind), source_(std::move(source)) {}
  ~Converter() {
    for (auto& [format, t] : transforms_) {
      if (t) cmsDeleteTransform(t);
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  Kind kind() const { return kind_; }
  const std::string& why() const { return why_; }

  // The transform from `in` (source space) to `out` (sRGB), or nothing with the reason in `error`.
  cmsHTRANSFORM transform(cmsUInt32Number in, cmsUInt32Number out, std::string& error) {
    // Held while the transform is built, so threads that ask for the same formats at once wait and
    // share one build.
    std::lock_guard lock(mutex_);
    const auto key = (static_cast<std::uint64_t>(in) << 32) | out;
    if (auto it = transforms_.find(key); it != transforms_.end()) {
      // A failed build is remembered as a null handle with its reason and is not tried again.
      if (!it->second) error = failures_[key];
      return it->second;
    }
    // Grey sources stay grey, while RGB and CMYK sources go to RGB. lcms2 does not need the
    // profiles once the transform exists, so target may close on return.
    Profile target = kind_ == Kind::Gray ? gray_srgb_profile() : Profile(cmsCreate_sRGBProfile());
    install_error_handler();
    t_lcms_error.clear();
    // lcms2's default precalculation for 16-bit and float loses up to 7 8-bit steps in the
    // shadows of gamma-1.8 sources (ProPhoto); the high-resolution one does not.
    const cmsUInt32Number flags = kFlags | (T_BYTES(in) == 1 ? 0 : cmsFLAGS_HIGHRESPRECALC);
    cmsHTRANSFORM t = cmsCreateTransform(source_.get(), in, target.get(), out, kIntent, flags);
    transforms_[key] = t;
    if (!t) error = failures_[key] = "lcms2 could not build a transform: " + take_lcms_error("unknown reason");
    return t;
  }

 private:
  Kind kind_;
  Profile source_;
  std::string why_;
  std::mutex mutex_;
  std::map<std::uint64_t, cmsHTRANSFORM> transforms_;
  std::map<std::uint64_t, std::string> failures_;
};

// Sorts a profile into one of the Converter kinds. A bad profile gives a Refused converter, not an
// error, so the verdict is cached like any other and the same bytes need not be parsed again for
// the next image.
std::shared_ptr<Converter> from_icc(std::span<const std::uint8_t> icc) {
  if (icc.size() > kMaxProfileBytes) return Converter::refused("ICC profile too large (" + std::to_string(icc.size()) + " bytes)");
  install_error_handler();
  t_lcms_error.clear();
  Profile p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!p) return Converter::refused("damaged ICC profile: " + take_lcms_error("not an ICC profile"));
  // Header fields are any 32 bits a file holds: kept as numbers, not as lcms2's enums.
  const std::uint32_t cls = cmsGetDeviceClass(p.get());
  if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
    return Converter::refused("ICC profile of a class that describes no image colours");
  }
  const std::uint32_t space = colour_space(p.get());
  if (space != cmsSigRgbData && space != cmsSigGrayData && space != cmsSigCmykData) {
    return Converter::refused("ICC profile of an unsupported colour space");
  }
  // Settled before any transform exists, so pixels that are already sRGB are spared the rounding
  // of a needless conversion.
  if (space != cmsSigCmykData && describes_srgb(p.get())) return Converter::identity();
  t_lcms_error.clear();
  const auto kind = space == cmsSigRgbData    ? Converter::Kind::Rgb
                    : space == cmsSigGrayData ? Converter::Kind::Gray
                                              : Converter::Kind::Cmyk;
  return std::make_shared<Converter>(kind, std::move(p));
}

struct Primaries {
  cmsCIExyY white, red, green, blue;
};

// Chromaticities are x, y with Y = 1. Code 2, unspecified, has no entry here: from_nclx replaces
// it by 1 before asking.
std::optional<Primaries> cicp_primaries(std::uint16_t code) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  auto make = [&](double rx, double ry, double gx, double gy, double bx, double by, cmsCIExyY w) {
    return Primaries{w, {rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
  };
  switch (code) {
    case 1: return make(0.640, 0.330, 0.300, 0.600, 0.150, 0.060, d65);  // BT.709
    case 4: return make(0.67, 0.33, 0.21, 0.71, 0.14, 0.08, {0.310, 0.316, 1.0});  // BT.470 M
    case 5: return make(0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65);  // BT.470 BG
    case 6:
    case 7: return make(0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65);  // SMPTE 170M / 240M
    case 9: return make(0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65);  // BT.2020
    case 11: return make(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, {0.314, 0.351, 1.0});  // DCI-P3
    case 12: return make(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65);  // Display P3
    case 22: return make(0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65);  // EBU 3213
    default: return std::nullopt;
  }
}

// The transfer as an ICC curve. BT.709's camera curve is taken as sRGB, as displays and
// browsers do, so BT.709-signalled pictures are left alone.
Result<Curve> cicp_transfer(std::uint16_t code) {
  switch (code) {
    case 1:
    case 2:
    case 6:
    case 13:
    case 14:
    case 15: return Curve(srgb_curve());
    case 4: return Curve(cmsBuildGamma(nullptr, 2.2));
    case 5: return Curve(cmsBuildGamma(nullptr, 2.8));
    case 8: return Curve(cmsBuildGamma(nullptr, 1.0));
    case 16: return fail("HDR transfer (PQ) left as decoded");
    case 18: return fail("HDR transfer (HLG) left as decoded");
    default: return fail("unsupported CICP transfer characteristics " + std::to_string(code));
  }
}

// Lists the codes for which cicp_transfer returns the sRGB curve. The two must agree, or from_nclx
// could leave a picture alone although its curve is a different one.
bool srgb_like_transfer(std::uint16_t code) {
  return code == 1 || code == 2 || code == 6 || code == 13 || code == 14 || code == 15;
}

// Primaries 1 with transfer 13 are left alone; 12 with 13 give an Rgb converter with the sRGB
// curve; 2 with 4 use BT.709 primaries and a 2.2 gamma; 9 with 16 are refused as HDR.
std::shared_ptr<Converter> from_nclx(const Nclx& nclx) {
  if ((nclx.primaries == 1 || nclx.primaries == 2) && srgb_like_transfer(nclx.transfer)) return Converter::identity();
  auto curve = cicp_transfer(nclx.transfer);
  if (!curve) return Converter::refused(curve.error());
  // Unspecified primaries with a known curve: sRGB's primaries.
  auto primaries = cicp_primaries(nclx.primaries == 2 ? 1 : nclx.primaries);
  if (!primaries) return Converter::refused("unsupported CICP colour primaries " + std::to_string(nclx.primaries));
  const cmsCIExyYTRIPLE triple{primaries->red, primaries->green, primaries->blue};
  // One curve serves all three channels. The profile gets its own copies, so curve may be freed on
  // return.
  cmsToneCurve* curves[3] = {curve->get(), curve->get(), curve->get()};
  install_error_handler();
  t_lcms_error.clear();
  Profile p(cmsCreateRGBProfile(&primaries->white, &triple, curves));
  if (!p) return Converter::refused("lcms2 could not describe the CICP colours: " + take_lcms_error("unknown reason"));
  return std::make_shared<Converter>(Converter::Kind::Rgb, std::move(p));
}

// Converters by the bytes that made them, most recently used first. A converter in use stays
// alive after it leaves the cache.
class Cache {
 public:
  template <typename Make>
  std::shared_ptr<Converter> get(std::string key, Make&& make) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
          // Moves the node to the front without copying it; the back is thus the entry unused for
          // longest, which eviction takes first.
          entries_.splice(entries_.begin(), entries_, it);
          return entries_.front().second;
        }
      }
    }
    auto made = make();  // outside the lock: opening a large profile takes a while
    std::lock_guard lock(mutex_);
    // Another thread may have added the same key meanwhile. Its converter wins and this one is
    // dropped, so callers share one set of transforms.
    for (auto& [k, c] : entries_) {
      if (k == key) return c;
    }
    entries_.emplace_front(std::move(key), made);
    while (entries_.size() > kCacheEntries) entries_.pop_back();
    return made;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Converter>>> entries_;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::string icc_key(std::span<const std::uint8_t> icc) {
  std::string key = "I";
  key.append(reinterpret_cast<const char*>(icc.data()), icc.size());
  return key;
}

std::shared_ptr<Converter> converter_for(std::span<const std::uint8_t> icc) {
  return cache().get(icc_key(icc), [&] { return from_icc(icc); });
}

std::shared_ptr<Converter> converter_for(const Nclx& nclx) {
  // Must hold every field from_nclx reads. The slash keeps 1/13 apart from 11/3.
  const std::string key = "N" + std::to_string(nclx.primaries) + "/" + std::to_string(nclx.transfer);
  return cache().get(key, [&] { return from_nclx(nclx); });
}

}  // namespace

// No profile counts as sRGB; a refused one does not.
bool is_srgb(std::span<const std::uint8_t> icc) {
  return icc.empty() || converter_for(icc)->kind() == Converter::Kind::Identity;
}

// Tells whether the colours call for a transform, without seeing the image. to_srgb can therefore
// still decline after a true here, for instance a grey profile on a colour image. An ICC profile
// outranks nclx, as it does in to_srgb.
bool converts(const SourceColour& colour) {
  if (colour.icc.empty() && !colour.nclx) return false;
  const auto kind = colour.icc.empty() ? converter_for(*colour.nclx)->kind() : converter_for(colour.icc)->kind();
  return kind != Converter::Kind::Identity && kind != Converter::Kind::Refused;
}

// Returns nothing both after a conversion and when none was needed; a text means the pixels were
// left untouched, and says why. The refusals all come before the first write, so none of them
// leaves an image half converted.
std::optional<std::string> to_srgb(DecodedImage& img, const SourceColour& colour) {
  std::shared_ptr<Converter> conv;
  if (!colour.icc.empty()) {
    conv = converter_for(colour.icc);
  } else if (colour.nclx) {
    conv = converter_for(*colour.nclx);
  } else {
    return std::nullopt;
  }
  switch (conv->kind()) {
    case Converter::Kind::Identity: return std::nullopt;
    case Converter::Kind::Refused: return conv->why();
    case Converter::Kind::Cmyk: return "a CMYK profile on an image that is not CMYK";
    case Converter::Kind::Gray:
      if (!is_gray(img.layout)) return "a grey profile on a colour image";
      break;
    case Converter::Kind::Rgb:
      if (is_gray(img.layout)) return "a colour profile on a grey image";
      break;
  }
  if (img.pixel_count() == 0) return std::nullopt;
  const cmsUInt32Number format = lcms_format(img.layout);
  std::string error;
  cmsHTRANSFORM t = conv->transform(format, format, error);
  if (!t) return error;
  // In place: lcms2 reads each pixel before it writes it, and the formats are the same size.
  // A photo is done in bands on the shared pool: one core takes about 0.4 s for 24 megapixels,
  // a sixth of a whole compression at level 75. Transforms may be used from several threads.
  const std::size_t pixels = img.pixel_count();
  const std::size_t bpp = bytes_per_pixel(img.layout);
  constexpr std::size_t kBand = 1u << 18;
  // Below 524288 pixels a single call does the work; a 640x480 image has 307200.
  if (pixels < 2 * kBand) {
    cmsDoTransform(t, img.data.data(), img.data.data(), static_cast<cmsUInt32Number>(pixels));
    return std::nullopt;
  }
  std::uint8_t* data = img.data.data();
  // Rounds up so that the remainder gets a band: 24000000 pixels make 92 bands, 91 of 262144 and a
  // last one of 144896. Bands do not overlap, so they can run in any order.
  runtime::parallel_for(0, (pixels + kBand - 1) / kBand, [&](std::size_t band) {
    const std::size_t first = band * kBand;
    const std::size_t n = std::min(kBand, pixels - first);
    std::uint8_t* p = data + first * bpp;
    cmsDoTransform(t, p, p, static_cast<cmsUInt32Number>(n));
  });
  return std::nullopt;
}

void note_ignored(const std::string& text) {
  if (diagnostics::informational()) std::fprintf(stderr, "Note: colour profile ignored: %s\n", text.c_str());
}

// A colour problem does not fail the image: it becomes a note and the pixels stay as decoded.
void convert_to_srgb(DecodedImage& img, const SourceColour& colour) {
  if (auto note = to_srgb(img, colour)) note_ignored(*note);
}

// Holding the converter keeps the transform alive even after the cache has evicted its entry.
struct CmykToSrgb::Impl {
  std::shared_ptr<Converter> converter;  // owns the transform
  cmsHTRANSFORM transform = nullptr;
};

// A refusal is an error here, not a note as in to_srgb, because unconverted CMYK samples cannot
// stand in for RGB.
Result<CmykToSrgb> CmykToSrgb::make(std::span<const std::uint8_t> icc, bool inverted, bool deep) {
  auto conv = converter_for(icc);
  if (conv->kind() == Converter::Kind::Refused) return fail(conv->why());
  if (conv->kind() != Converter::Kind::Cmyk) return fail("a profile that is not CMYK on a CMYK image");
  std::string error;
  // inverted picks the _REV formats, where an 8-bit sample of 255 stands for no ink and 0 for full
  // ink. The output keeps the input's depth: 4 bytes per pixel become 3, or with deep 8 become 6.
  const cmsUInt32Number in = deep ? (inverted ? TYPE_CMYK_16_REV : TYPE_CMYK_16) : (inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
  cmsHTRANSFORM t = conv->transform(in, deep ? TYPE_RGB_16 : TYPE_RGB_8, error);
  if (!t) return fail(error);
  CmykToSrgb out;
  out.impl_ = std::make_shared<const Impl>(Impl{std::move(conv), t});
  return out;
}

// n counts pixels, not bytes, and must fit in 32 bits. rgb needs room for 3 bytes per pixel, or 6
// if the object was made with deep.
void CmykToSrgb::run(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t n) const {
  cmsDoTransform(impl_->transform, cmyk, rgb, static_cast<cmsUInt32Number>(n));
}

}  // namespace image::colour
