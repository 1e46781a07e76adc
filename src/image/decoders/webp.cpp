// WebP sources through libwebp: still images decode straight into the raster (Rgb8, or
// Rgba8 with alpha); an animation gives its first frame composed on the canvas (Rgba8).
// The canvas size is checked against the limit before the library allocates anything.
// Converted to sRGB through the ICCP chunk's profile; turned upright by the orientation in the
// EXIF chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "image/decoders/bytes.hpp"
#include "image/colour.hpp"
#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"

namespace image::decoders {

namespace {

std::string status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
  }
  return "WebP error " + std::to_string(static_cast<int>(s));
}

struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Number of ANMF chunks: the demuxer keeps a record for every frame, so a file of many
// tiny frames costs memory before the first frame is drawn.
std::uint64_t count_frames(Bytes in) {
  std::uint64_t frames = 0;
  std::uint64_t pos = 12;
  while (bytes::fits(in.size(), pos, 8)) {
    const std::uint32_t size = bytes::le32(in.data() + pos + 4);
    if (std::memcmp(in.data() + pos, "ANMF", 4) == 0) ++frames;
    pos += 8 + static_cast<std::uint64_t>(size) + (size & 1);
  }
  return frames;
}

constexpr std::uint64_t kFrameRecord = 256;  // demuxer record plus allocator overhead, generous

Result<DecodedImage> decode_animation(Bytes in, const WebPBitstreamFeatures& f) {
  const std::uint32_t w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  // The decoder keeps the canvas and the previous canvas, and a lossless frame needs a
  // canvas-sized buffer of its own while it decodes.
  const std::uint64_t canvas = static_cast<std::uint64_t>(w) * h * 4;
  if (auto ok = check_allocation(w, h, PixelLayout::Rgba8, 3 * canvas + count_frames(in) * kFrameRecord); !ok) {
    return fail(ok.error());
  }
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return fail("libwebp version mismatch");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  const WebPData data{in.data(), in.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&data, &opts));
  if (!dec) return fail("corrupt animated WebP");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return fail("corrupt animated WebP");
  if (info.canvas_width != w || info.canvas_height != h) return fail("WebP canvas size changed while decoding");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderHasMoreFrames(dec.get()) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return fail("corrupt first frame in animated WebP");
  }
  auto img = DecodedImage::allocate(w, h, PixelLayout::Rgba8);
  if (!img) return fail(img.error());
  std::memcpy(img->data.data(), frame, img->data.size());
  return img;
}


struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

Result<DecodedImage> decode_webp(Bytes in) {
  WebPBitstreamFeatures f;
  if (VP8StatusCode s = WebPGetFeatures(in.data(), in.size(), &f); s != VP8_STATUS_OK) return fail(status_text(s));
  int orientation = 1;
  colour::SourceColour colour;
  {
    // The container walk costs nothing next to the raster: a file whose chunks run past
    // its end is refused before the raster exists.
    const WebPData data{in.data(), in.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (state == WEBP_DEMUX_PARSING_HEADER || state == WEBP_DEMUX_PARSED_HEADER) return fail("truncated WebP data");
    if (!demux || state != WEBP_DEMUX_DONE) return fail("corrupt WebP container");
    WebPChunkIterator exif;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &exif)) {
      orientation = exif_orientation({exif.chunk.bytes, exif.chunk.size});
      WebPDemuxReleaseChunkIterator(&exif);
    }
    WebPChunkIterator iccp;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &iccp)) {
      colour.icc.assign(iccp.chunk.bytes, iccp.chunk.bytes + iccp.chunk.size);
      WebPDemuxReleaseChunkIterator(&iccp);
    }
  }
  if (f.width <= 0 || f.height <= 0) return fail("WebP image has zero width or height");
  if (f.has_animation) {
    auto first = decode_animation(in, f);
    if (!first) return first;
    colour::convert_to_srgb(*first, colour);
    if (auto ok = apply_orientation(*first, orientation); !ok) return fail(ok.error());
    return first;
  }

  const std::uint32_t w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  const PixelLayout layout = f.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
  // Lossless decoding keeps a full 32-bit copy of the image; lossy keeps a few rows, plus
  // a full plane when the image has alpha.
  std::uint64_t work = static_cast<std::uint64_t>(w) * 64 + 65536;
  if (f.format != 1) work += pixels * 4;
  if (f.has_alpha) work += pixels;
  if (auto ok = check_allocation(w, h, layout, work); !ok) return fail(ok.error());

  auto img = DecodedImage::allocate(w, h, layout);
  if (!img) return fail(img.error());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("libwebp version mismatch");
  config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img->data.data();
  config.output.u.RGBA.stride = static_cast<int>(img->row_bytes());
  config.output.u.RGBA.size = img->data.size();
  const VP8StatusCode s = WebPDecode(in.data(), in.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (s != VP8_STATUS_OK) return fail(status_text(s));
  colour::convert_to_srgb(*img, colour);
  if (auto ok = apply_orientation(*img, orientation); !ok) return fail(ok.error());
  return img;
}

}  // namespace image::decoders
