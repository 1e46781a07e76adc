#include "commands/drag_icon.hpp"

#include <fcntl.h>
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/text.hpp"
#include "compression/avif.hpp"
#include "compression/jpeg.hpp"
#include "compression/webp.hpp"
#include "image/decoded_image.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"

namespace commands {

namespace {

constexpr float kIconQuality = 90.0f;

Result<image::DecodedImage> decode_any(std::span<const std::uint8_t> data) {
  auto format = image::detect_format(data);
  if (!format) return fail(format.error());
  return image::decoders::decode(*format, data);
}

// Separable area average: every source pixel contributes by the share of it that falls in
// the destination pixel, which serves shrinking and enlarging alike. Colour is averaged
// with alpha as weight so transparent pixels do not darken edges.
image::DecodedImage scale_rgba(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                               std::uint32_t dw, std::uint32_t dh) {
  struct Tap {
    std::uint32_t index;
    float weight;
  };
  auto taps_for = [](std::uint32_t s, std::uint32_t d) {
    std::vector<std::vector<Tap>> taps(d);
    const double scale = static_cast<double>(s) / d;
    for (std::uint32_t i = 0; i < d; ++i) {
      const double a = i * scale;
      const double b = (i + 1) * scale;
      for (auto k = static_cast<std::uint32_t>(std::floor(a)); k < s && k < b; ++k) {
        const double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
        if (w > 0) taps[i].push_back({k, static_cast<float>(w / scale)});
      }
    }
    return taps;
  };
  const auto xt = taps_for(sw, dw);
  const auto yt = taps_for(sh, dh);

  // Horizontal pass into premultiplied floats, then vertical pass.
  std::vector<float> mid(static_cast<std::size_t>(dw) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = src.data() + static_cast<std::size_t>(y) * sw * 4;
    float* out = mid.data() + static_cast<std::size_t>(y) * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& t : xt[x]) {
        const std::uint8_t* p = row + static_cast<std::size_t>(t.index) * 4;
        const float a = p[3] * t.weight;
        acc[0] += p[0] * a;
        acc[1] += p[1] * a;
        acc[2] += p[2] * a;
        acc[3] += a;
      }
      std::copy(acc, acc + 4, out + static_cast<std::size_t>(x) * 4);
    }
  }
  image::DecodedImage dst;
  dst.width = dw;
  dst.height = dh;
  dst.layout = image::PixelLayout::Rgba8;
  dst.data.resize(static_cast<std::size_t>(dw) * dh * 4);
  for (std::uint32_t y = 0; y < dh; ++y) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& t : yt[y]) {
        const float* p = mid.data() + (static_cast<std::size_t>(t.index) * dw + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weight;
      }
      std::uint8_t* o = dst.data.data() + (static_cast<std::size_t>(y) * dw + x) * 4;
      const float alpha = acc[3];
      for (int c = 0; c < 3; ++c) {
        const float v = alpha > 0 ? acc[c] / alpha : 0.0f;
        o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      o[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return dst;
}

Result<std::vector<std::uint8_t>> encode_png(const image::DecodedImage& img) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return fail("out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return fail(spng_strerror(e));
  if (int e = spng_encode_image(ctx.get(), img.data.data(), img.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return fail(spng_strerror(e));
  }
  std::size_t size = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &size, &err);
  if (!buf) return fail(spng_strerror(err));
  std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
  std::free(buf);
  return out;
}

Result<std::vector<std::uint8_t>> encode_for(const std::string& icon_path, const image::DecodedImage& img) {
  std::string ext = std::filesystem::path(icon_path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return encode_png(img);
  if (ext == ".jpg" || ext == ".jpeg") return compression::jpeg::compress(img, kIconQuality);
  if (ext == ".webp") return compression::webp::compress(img, kIconQuality);
  if (ext == ".avif") return compression::avif::compress(img, kIconQuality);
  return fail("no icon encoder for the extension \"" + ext + "\"");
}

}  // namespace

IconSize fit_icon_size(std::uint32_t width, std::uint32_t height) {
  const double ratio = std::min(static_cast<double>(kDragIconBox) / width, static_cast<double>(kDragIconBox) / height);
  auto side = [ratio](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<double>(1.0, std::round(v * ratio)));
  };
  return {side(width), side(height)};
}

Status write_drag_icon(std::span<const std::uint8_t> data, const std::string& icon_path) {
  auto decoded = decode_any(data);
  if (!decoded) return fail(decoded.error());
  if (decoded->width == 0 || decoded->height == 0) return fail("empty image");
  auto rgba = image::to_rgba8(*decoded);
  const auto size = fit_icon_size(decoded->width, decoded->height);
  const std::uint32_t sw = decoded->width, sh = decoded->height;
  decoded->data = {};  // the full raster is no longer needed
  const auto icon = scale_rgba(rgba, sw, sh, size.width, size.height);
  rgba = {};
  auto encoded = encode_for(icon_path, icon);
  if (!encoded) return fail(encoded.error());

  const int fd = ::open(icon_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(text::os_error(errno));
  std::size_t done = 0;
  while (done < encoded->size()) {
    const ssize_t n = ::write(fd, encoded->data() + done, encoded->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(text::os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(text::os_error(errno));
  return {};
}

}  // namespace commands
