/*
 * Writes GIFs from a description and reads their structure back, so a test can compare what it
 * asked for with what a file holds. encode walks a GifSpec and its frames through giflib's writer,
 * and inspect turns bytes into a GifInfo. Both work in memory: giflib calls back into a small
 * function that finds the caller's buffer through UserData. The writer's calls must follow the
 * order of the file, with screen, loop extension and then each frame's control block, descriptor
 * and lines. Refusals by giflib surface as std::runtime_error.
 */
#pragma once
// Small GIFs written in code with giflib, and an inspection of a GIF's structure that does
// not go through the reader under test (giflib's whole-file read).
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gif_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Black and white.
inline std::vector<Rgb> two_colours() {
  std::vector<Rgb> p(2, Rgb{0, 0, 0});
  p[1] = Rgb{255, 255, 255};
  return p;
}

// One frame to write. The defaults describe a single pixel with no delay and no transparency, but
// indices starts empty and must be filled before encoding.
struct FrameSpec {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  std::uint16_t delay = 0;
  int disposal = 0;
  int transparent = -1;  // palette index, -1 for none
  bool interlaced = false;
  bool control = true;           // write a graphics control block
  std::vector<Rgb> local_palette;  // empty: use the global one (size must be a power of two)
  // Rows run from top to bottom even for an interlaced frame, as encode does the reordering.
  Bytes indices;                 // width x height
};

struct GifSpec {
  std::uint16_t width = 1, height = 1;
  std::vector<Rgb> global_palette = two_colours();  // empty: none
  std::optional<int> loop_count;  // application extension when set
  std::vector<FrameSpec> frames;
  bool trailer = true;
};

namespace detail {

// giflib compares the returned count with the length it asked for, so anything but len would count
// as a failed write.
inline int append(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// The caller owns the map and must free it. giflib accepts only power-of-two sizes, so three
// colours have to be padded to four.
inline ColorMapObject* make_map(const std::vector<Rgb>& colours) {
  std::vector<GifColorType> c;
  for (const Rgb& x : colours) c.push_back({x.r, x.g, x.b});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(c.size()), c.data());
  if (!map) throw std::runtime_error("palette size must be a power of two");
  return map;
}

inline void check(int rc, GifFileType* gif, const char* what) {
  if (rc == GIF_ERROR) throw std::runtime_error(std::string(what) + ": " + GifErrorString(gif->Error));
}

}  // namespace detail

inline Bytes encode(const GifSpec& anim) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, detail::append, &err);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  // Extensions belong to the 89a version of the format. The choice must come before the screen
  // descriptor, since the file header is written along with it.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = anim.global_palette.empty() ? nullptr : detail::make_map(anim.global_palette);
  detail::check(EGifPutScreenDesc(gif, anim.width, anim.height, 8, 0, global), gif, "screen");
  // giflib keeps a copy of its own, so the map can go straight away. The same holds for the local
  // maps below.
  if (global) GifFreeMapObject(global);
  if (anim.loop_count) {
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // A sub-block id of 1, then the count with its low byte first: 300 is stored as 44, 1.
    const GifByteType loop[] = {1, static_cast<GifByteType>(*anim.loop_count & 255),
                                static_cast<GifByteType>(*anim.loop_count >> 8)};
    detail::check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif, "loop");
    detail::check(EGifPutExtensionBlock(gif, sizeof app, app), gif, "loop");
    detail::check(EGifPutExtensionBlock(gif, sizeof loop, loop), gif, "loop");
    detail::check(EGifPutExtensionTrailer(gif), gif, "loop");
  }
  for (const FrameSpec& f : anim.frames) {
    // The row slices below index straight into this buffer, so a wrong size has to be stopped
    // here.
    if (f.indices.size() != std::size_t{f.width} * f.height) throw std::runtime_error("indices do not fill the frame");
    if (f.control) {
      // A transparent index of -1 is giflib's own value for none, so it can be passed on as it is.
      // The block applies to the image that follows, hence its place before the descriptor.
      GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      detail::check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), gif, "control");
    }
    ColorMapObject* local = f.local_palette.empty() ? nullptr : detail::make_map(f.local_palette);
    detail::check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), gif, "descriptor");
    if (local) GifFreeMapObject(local);
    // giflib writes lines in the order it gets them and does not interlace by itself. The four
    // passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2, so a frame of height 8 is
    // sent as 0, 4, 2, 6, 1, 3, 5, 7.
    std::vector<std::uint32_t> order;
    if (f.interlaced) {
      for (std::uint32_t start : {0u, 4u, 2u, 1u}) {
        const std::uint32_t step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (std::uint32_t y = start; y < f.height; y += step) order.push_back(y);
      }
    } else {
      for (std::uint32_t y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (std::uint32_t y : order) {
      // A copy, because EGifPutLine takes a pointer to writable pixels.
      Bytes row(f.indices.begin() + std::ptrdiff_t{y} * f.width, f.indices.begin() + std::ptrdiff_t{y + 1} * f.width);
      detail::check(EGifPutLine(gif, row.data(), f.width), gif, "line");
    }
  }
  EGifCloseFile(gif, &err);
  // Closing writes the trailer byte, so it can only be taken off afterwards. The result is a file
  // that ends right after its last frame.
  if (!anim.trailer && !out.empty() && out.back() == ';') out.pop_back();
  return out;
}

// A frame of one colour index.
inline FrameSpec solid(std::uint16_t left, std::uint16_t top, std::uint16_t w, std::uint16_t h, std::uint8_t index) {
  FrameSpec f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  // Fields not set here keep the FrameSpec defaults, so the index refers to the global palette.
  f.indices.assign(std::size_t{w} * h, index);
  return f;
}

// What was read back for one frame. Its defaults are also what a frame without a control block
// reports.
struct FrameInfo {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = 0, disposal = 0, transparent = -1;
  bool local_palette = false, interlaced = false;
  Bytes indices;
};

struct GifInfo {
  int width = 0, height = 0;
  std::vector<Rgb> global_palette;  // as stored, padding included
  std::optional<int> loop_count;
  std::vector<FrameInfo> frames;
};

// The file's structure as giflib reads it whole; throws when giflib refuses the file.
inline GifInfo inspect(const Bytes& bytes) {
  struct Source {
    const Bytes* b;
    std::size_t pos = 0;
  } src{&bytes};
  auto read = [](GifFileType* g, GifByteType* out, int len) -> int {
    auto* s = static_cast<Source*>(g->UserData);
    // Never copies past the end of the input. A shorter count, or 0 at the end, tells giflib that
    // the data has run out.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), s->b->size() - s->pos);
    std::copy_n(s->b->data() + s->pos, n, out);
    s->pos += n;
    return static_cast<int>(n);
  };
  int err = 0;
  GifFileType* gif = DGifOpen(&src, read, &err);
  if (!gif) throw std::runtime_error(std::string("DGifOpen: ") + GifErrorString(err));
  if (DGifSlurp(gif) == GIF_ERROR) {
    // The error text is taken before closing, because closing frees the object that holds the
    // code.
    const std::string e = GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    throw std::runtime_error("DGifSlurp: " + e);
  }
  GifInfo info;
  info.width = gif->SWidth;
  info.height = gif->SHeight;
  if (gif->SColorMap) {
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      info.global_palette.push_back({c.Red, c.Green, c.Blue});
    }
  }
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& s = gif->SavedImages[i];
    FrameInfo f;
    f.left = s.ImageDesc.Left;
    f.top = s.ImageDesc.Top;
    f.width = s.ImageDesc.Width;
    f.height = s.ImageDesc.Height;
    f.local_palette = s.ImageDesc.ColorMap != nullptr;
    f.interlaced = s.ImageDesc.Interlace;
    // giflib's whole-file read has already put interlaced lines back in order, so these rows run
    // from top to bottom and compare directly with FrameSpec::indices.
    f.indices.assign(s.RasterBits, s.RasterBits + std::size_t{static_cast<unsigned>(f.width)} * f.height);
    GraphicsControlBlock gcb{};
    // Fails when the frame has no control block, which leaves delay 0, disposal 0 and transparent
    // -1.
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      f.delay = gcb.DelayTime;
      f.disposal = gcb.DisposalMode;
      f.transparent = gcb.TransparentColor;
    }
    // giflib attaches extensions to the image that follows them, so the loop block turns up in a
    // frame's list. The name and the count are neighbouring sub-blocks, hence the look at pairs. A
    // file without frames reports no loop count.
    for (int k = 0; k + 1 < s.ExtensionBlockCount; ++k) {
      const ExtensionBlock& a = s.ExtensionBlocks[k];
      const ExtensionBlock& b = s.ExtensionBlocks[k + 1];
      if (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(a.Bytes), 11) == "NETSCAPE2.0" && b.ByteCount >= 3 && b.Bytes[0] == 1) {
        // Joins the two bytes low first, so 44 and 1 give 44 + 256 = 300.
        info.loop_count = b.Bytes[1] | (b.Bytes[2] << 8);
      }
    }
    info.frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &err);
  return info;
}

}  // namespace gif_fixtures
