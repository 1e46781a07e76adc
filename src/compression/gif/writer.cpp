#include "compression/gif/writer.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <string>

namespace compression::gif {

namespace {

std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "GIF error " + std::to_string(code);
}

// giflib stores (resolution - 1) in the packed byte: 1 leaves that field zero, so the byte
// holds only the table's flag and size.
constexpr int kColourResolution = 1;

int append_output(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

}  // namespace

void Writer::Closer::operator()(GifFileType* g) const { EGifCloseFile(g, nullptr); }

Writer::~Writer() = default;

Result<std::unique_ptr<Writer>> Writer::create(std::uint32_t width, std::uint32_t height,
                                               std::span<const Rgb> palette) {
  std::unique_ptr<Writer> w(new Writer());
  int error = 0;
  w->gif_.reset(EGifOpen(&w->out_, append_output, &error));
  if (!w->gif_) return fail("Failed to create encoder: " + gif_error(error));
  // Without this giflib writes GIF87a, which has no extensions.
  EGifSetGifVersion(w->gif_.get(), true);
  const std::size_t used = std::min<std::size_t>(palette.size(), 256);
  const int table_size = std::max(2, 1 << GifBitSize(static_cast<int>(used)));
  std::array<GifColorType, 256> colours{};
  for (std::size_t i = 0; i < used; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(table_size, colours.data());
  if (!map) return fail("Failed to create encoder: " + gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
  const int ok = EGifPutScreenDesc(w->gif_.get(), static_cast<int>(width), static_cast<int>(height), kColourResolution, 0, map);
  GifFreeMapObject(map);
  if (ok == GIF_ERROR) return fail("Failed to create encoder: " + gif_error(w->gif_->Error));
  // giflib writes this code size after each image descriptor: the table's bits, at least 2.
  w->lzw_ = std::make_unique<LzwEncoder>(std::max(2, GifBitSize(table_size)));
  return w;
}

Status Writer::loop_forever() {
  static constexpr GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static constexpr GifByteType kForever[] = {1, 0, 0};
  GifFileType* g = gif_.get();
  if (EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(g, sizeof kApp, kApp) == GIF_ERROR ||
      EGifPutExtensionBlock(g, sizeof kForever, kForever) == GIF_ERROR || EGifPutExtensionTrailer(g) == GIF_ERROR) {
    return fail("Failed to set repeat: " + gif_error(g->Error));
  }
  return {};
}

Status Writer::write_frame(const image::gif::Frame& frame, std::span<std::uint8_t> indices, int transparent_index) {
  GifFileType* g = gif_.get();
  if (frame.delay != 0 || frame.disposal != image::gif::Disposal::Unspecified || transparent_index != kNoTransparency) {
    GraphicsControlBlock gcb{static_cast<int>(frame.disposal), false, frame.delay, transparent_index};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, sizeof ext, ext) == GIF_ERROR) {
      return fail("Failed to write frame: " + gif_error(g->Error));
    }
  }
  if (EGifPutImageDesc(g, static_cast<int>(frame.left), static_cast<int>(frame.top), static_cast<int>(frame.width),
                       static_cast<int>(frame.height), false, nullptr) == GIF_ERROR) {
    return fail("Failed to write frame: " + gif_error(g->Error));
  }
  if (indices.empty()) return fail("Failed to write frame: " + gif_error(E_GIF_ERR_DATA_TOO_BIG));
  // giflib's own LZW stage looks every pixel up through a call into its hash table; ours is a
  // table lookup. The sub-blocks go out through giflib, which ends the data with the empty one.
  blocks_.clear();
  lzw_->encode(indices, blocks_);
  for (std::size_t at = 0; blocks_[at] != 0; at += blocks_[at] + 1u) {
    if (EGifPutCodeNext(g, &blocks_[at]) == GIF_ERROR) return fail("Failed to write frame: " + gif_error(g->Error));
  }
  if (EGifPutCodeNext(g, nullptr) == GIF_ERROR) return fail("Failed to write frame: " + gif_error(g->Error));
  return {};
}

Result<std::vector<std::uint8_t>> Writer::finish() {
  int error = 0;
  if (EGifCloseFile(gif_.release(), &error) == GIF_ERROR) return fail("Failed to write frame: " + gif_error(error));
  return std::move(out_);
}

}  // namespace compression::gif
