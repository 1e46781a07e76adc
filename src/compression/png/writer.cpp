/*
 * Encodes one image into memory through a libspng context. Calls follow a fixed order: output
 * option, header, palette, transparency, then the chunks and the pixel data. The caller's vector
 * is assigned at the very end, so it keeps its old content on failure.
 */
#include "compression/png/writer.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace compression::png {

namespace {

// Frees the context on every return path, including the early error returns.
struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Status header_error(const std::string& what) { return fail("Failed to write PNG header: " + what); }
Status header_error(int e) { return header_error(std::string(spng_strerror(e))); }

}  // namespace

Status write_plain_png(const PlainPng& png, std::vector<std::uint8_t>& out) {
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return header_error("out of memory");
  if (int e = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1)) return header_error(e);

  spng_ihdr ihdr{};
  ihdr.width = png.width;
  ihdr.height = png.height;
  ihdr.color_type = png.color_type;
  ihdr.bit_depth = png.bit_depth;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return header_error(e);

  if (png.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Also guards the loops below, which write into fixed arrays of 256 entries.
    if (png.palette.empty() || png.palette.size() > 256) return header_error("palette must hold 1 to 256 entries");
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(png.palette.size());
    bool translucent = false;
    for (std::size_t i = 0; i < png.palette.size(); ++i) {
      // Alpha is left at 0 here because a PNG palette stores only RGB; it travels in the
      // transparency table.
      plte.entries[i] = {png.palette[i][0], png.palette[i][1], png.palette[i][2], 0};
      translucent = translucent || png.palette[i][3] != 255;
    }
    if (int e = spng_set_plte(ctx.get(), &plte)) return header_error(e);
    if (translucent) {
      spng_trns trns{};
      // The table covers the whole palette, opaque entries included: five colours give five alpha
      // values.
      trns.n_type3_entries = plte.n_entries;
      for (std::size_t i = 0; i < png.palette.size(); ++i) trns.type3_alpha[i] = png.palette[i][3];
      if (int e = spng_set_trns(ctx.get(), &trns)) return header_error(e);
    }
  }

  // Writes what comes before the pixel data, so the header, palette and transparency must be set
  // by now.
  if (int e = spng_encode_chunks(ctx.get())) return header_error(e);
  // The rows are already in the file's own form (big-endian 16-bit samples).
  if (int e = spng_encode_image(ctx.get(), png.rows.data(), png.rows.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE)) {
    return fail("Failed to write PNG data: " + std::string(spng_strerror(e)));
  }

  std::size_t len = 0;
  int err = 0;
  // The buffer now belongs to this function and is not released with the context, hence the free
  // after the copy.
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return fail("Failed to write PNG data: " + std::string(spng_strerror(err)));
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  out.assign(bytes, bytes + len);
  std::free(buf);
  return {};
}

}  // namespace compression::png
