#include "pipeline/icon.hpp"

#include <algorithm>
#include <string>

#include "compression/avif.hpp"
#include "compression/jpeg.hpp"
#include "compression/png/png.hpp"
#include "compression/webp.hpp"
#include "image/thumbnail.hpp"

namespace pipeline {

namespace {

constexpr float kIconQuality = 90.0f;

}  // namespace

Result<std::vector<std::uint8_t>> make_icon(std::span<const std::uint8_t> data, std::string_view extension) {
  std::string ext(extension);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp" && ext != ".avif") {
    return fail("no icon encoder for the extension \"" + std::string(extension) + "\"");
  }
  auto icon = image::thumbnail(data, kIconBox);
  if (!icon) return fail(icon.error());
  if (ext == ".png") {
    std::vector<std::uint8_t> out;
    if (auto ok = compression::png::encode_rgba8(*icon, out); !ok) return fail(ok.error());
    return out;
  }
  if (ext == ".webp") return compression::webp::compress(*icon, kIconQuality);
  if (ext == ".avif") return compression::avif::compress(*icon, kIconQuality);
  return compression::jpeg::compress(*icon, kIconQuality);
}

}  // namespace pipeline
