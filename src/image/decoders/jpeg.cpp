// JPEG sources through the system libjpeg-turbo: grey, RGB/YCbCr, CMYK/YCCK; converted to sRGB
// through the embedded ICC profile (APP2, over several markers); turned upright by the
// orientation of the first EXIF block.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"

namespace image::decoders {

namespace {

// Progressive files may declare any number of scans; each costs a full pass.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

extern "C" void on_message(j_common_ptr) {}

extern "C" void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "too many progressive scans (more than %d)", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// Everything that must survive a longjmp lives outside the setjmp frame's automatics.
struct Session {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};
  DecodedImage out;
  std::vector<std::uint8_t> cmyk_row;
  colour::SourceColour colour;
  std::optional<colour::CmykToSrgb> cmyk_profile;
  std::string error;
  int orientation = 1;
  bool created = false;

  ~Session() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool check(Session& s, PixelLayout layout, std::uint64_t extra) {
  auto ok = check_allocation(s.cinfo.output_width, s.cinfo.output_height, layout, extra);
  if (!ok) s.error = ok.error();
  return ok.has_value();
}

// A profile whose pieces are missing or out of order is no profile: the file decodes as
// if it had none. Kept out of run() for the setjmp frame's sake.
void read_icc(Session& s) {
  JOCTET* data = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&s.cinfo, &data, &length) && data) {
    s.colour.icc.assign(data, data + length);
  }
  std::free(data);
}

// A CMYK file's profile, when it has one that lcms2 takes; else the plain formula.
void prepare_cmyk(Session& s, bool inverted) {
  if (s.colour.icc.empty()) return;
  auto t = colour::CmykToSrgb::make(s.colour.icc, inverted);
  if (t) {
    s.cmyk_profile = std::move(*t);
  } else {
    s.colour.icc.clear();
    colour::note_ignored(t.error());
  }
}

// Kept out of run() so that no object with a destructor lives in the setjmp frame.
bool allocate(Session& s, PixelLayout layout) {
  auto img = DecodedImage::allocate(s.cinfo.output_width, s.cinfo.output_height, layout);
  if (!img) {
    s.error = img.error();
    return false;
  }
  s.out = std::move(*img);
  return true;
}

// Decoding at 1/2, 1/4 or 1/8 scale (libjpeg's own, far cheaper than a full decode):
// min_short_side > 0 as long as the short side stays at least that long; long_edge > 0 as
// long as the long side stays longer than that.
struct Reduction {
  std::uint32_t min_short_side = 0;
  std::uint32_t long_edge = 0;
};

bool run(Session& s, Bytes bytes, Reduction reduce) {
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = on_error;
  s.err.pub.output_message = on_message;
  s.err.message[0] = 0;
  if (setjmp(s.err.jump)) {
    s.error = s.err.message[0] ? s.err.message : "corrupt JPEG data";
    return false;
  }
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.mem->max_memory_to_use = static_cast<long>(kAllocationLimit);
  s.progress.progress_monitor = on_progress;
  s.cinfo.progress = &s.progress;
  jpeg_mem_src(&s.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xffff);  // EXIF, for the orientation
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xffff);  // ICC profile pieces
  jpeg_read_header(&s.cinfo, TRUE);
  read_icc(s);
  for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
    // The first APP1 block that is EXIF (others hold XMP) decides.
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0", 6) == 0) {
      s.orientation = exif_orientation({m->data, m->data_length});
      break;
    }
  }

  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  const bool gray = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  const PixelLayout layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  if (reduce.min_short_side > 0) {
    const std::uint32_t short_side = std::min(s.cinfo.image_width, s.cinfo.image_height);
    unsigned denom = 8;
    while (denom > 1 && short_side / denom < reduce.min_short_side) denom /= 2;
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = denom;
  } else if (reduce.long_edge > 0) {
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = jpeg_scale_denominator(std::max(s.cinfo.image_width, s.cinfo.image_height), reduce.long_edge);
  }
  jpeg_calc_output_dimensions(&s.cinfo);
  const std::uint64_t row_work = static_cast<std::uint64_t>(s.cinfo.output_width) * 4;
  if (!check(s, layout, row_work)) return false;
  if (!allocate(s, layout)) return false;

  jpeg_start_decompress(&s.cinfo);
  const std::size_t row_bytes = s.out.row_bytes();
  s.cmyk_row.resize(cmyk ? static_cast<std::size_t>(s.cinfo.output_width) * 4 : 0);
  auto& cmyk_row = s.cmyk_row;
  const bool adobe_inverted = s.cinfo.saw_Adobe_marker;
  if (cmyk) prepare_cmyk(s, adobe_inverted);
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    std::uint8_t* dst = s.out.data.data() + row_bytes * s.cinfo.output_scanline;
    JSAMPROW row = cmyk ? cmyk_row.data() : dst;
    jpeg_read_scanlines(&s.cinfo, &row, 1);
    if (cmyk && s.cmyk_profile) {
      s.cmyk_profile->run(cmyk_row.data(), dst, s.cinfo.output_width);
    } else if (cmyk) {
      for (std::size_t x = 0; x < s.cinfo.output_width; ++x) {
        unsigned c = cmyk_row[x * 4], m = cmyk_row[x * 4 + 1], y = cmyk_row[x * 4 + 2], k = cmyk_row[x * 4 + 3];
        if (!adobe_inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        dst[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        dst[x * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&s.cinfo);
  return true;
}

}  // namespace

namespace {

Result<DecodedImage> decode(Bytes bytes, Reduction reduce, FullSize* full = nullptr) {
  DecodedImage img;
  int orientation = 1;
  {
    Session s;
    if (!run(s, bytes, reduce)) return fail(s.error);
    img = std::move(s.out);
    orientation = s.orientation;
    if (full) {
      // Orientations 5 to 8 turn the image a quarter.
      const bool turned = orientation >= 5 && orientation <= 8;
      *full = turned ? FullSize{s.cinfo.image_height, s.cinfo.image_width} : FullSize{s.cinfo.image_width, s.cinfo.image_height};
    }
    if (!s.cmyk_profile) colour::convert_to_srgb(img, s.colour);
  }
  if (auto ok = apply_orientation(img, orientation); !ok) return fail(ok.error());
  return img;
}

}  // namespace

std::uint32_t jpeg_scale_denominator(std::uint32_t long_side, std::uint32_t long_edge) {
  std::uint32_t denom = 8;
  // libjpeg rounds a scaled side up.
  while (denom > 1 && (std::uint64_t{long_side} + denom - 1) / denom <= long_edge) denom /= 2;
  return denom;
}

Result<DecodedImage> decode_jpeg(Bytes bytes) { return decode(bytes, {}); }

Result<DecodedImage> decode_jpeg_reduced(Bytes bytes, std::uint32_t min_short_side) {
  return decode(bytes, {std::max<std::uint32_t>(1, min_short_side), 0});
}

Result<DecodedImage> decode_jpeg_for_long_edge(Bytes bytes, std::uint32_t long_edge, FullSize& full) {
  return decode(bytes, {0, long_edge}, &full);
}

}  // namespace image::decoders
