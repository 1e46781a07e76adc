/*
 * Turns an image's encoded bytes into a small or displayable picture through a straight chain of
 * decoding, optional shrinking and encoding, where the first step to fail ends the call and its
 * text becomes the error. Icons and card pictures are shrunk before encoding, while the
 * comparison's picture keeps its full size. Writing an icon is making one in memory and then
 * saving it, so a failed encoding never touches the disk. No state is kept between calls.
 */
#include "pipeline/icon.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "compression/output_format.hpp"
#include "compression/png/png.hpp"
#include "compression/png/prepare.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "image/thumbnail.hpp"
#include "image/web_view_colours.hpp"

namespace pipeline {

namespace {

// Level 0: quality 90 for the lossy formats.
constexpr std::uint8_t kIconLevel = 0;
// 90 - 0.6 x 17: quality 80, plenty for a picture the size of a card.
constexpr std::uint8_t kCardPictureLevel = 17;

}  // namespace

Result<std::vector<std::uint8_t>> make_icon(std::span<const std::uint8_t> data, std::string_view extension) {
  std::string ext(extension);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading dot is required: ".JPG" is looked up as "jpg", while "jpg" or an empty extension
  // is refused, before any decoding is paid for.
  const auto format = ext.starts_with('.') ? compression::parse_format_word(std::string_view(ext).substr(1))
                                           : std::nullopt;
  if (!format) return fail("no icon encoder for the extension \"" + std::string(extension) + "\"");
  auto icon = image::thumbnail(data, kIconBox);
  if (!icon) return fail(icon.error());
  // An icon is shown for the length of a drag: a plain PNG, not an optimised one.
  if (*format == compression::OutputFormat::Png) {
    std::vector<std::uint8_t> out;
    if (auto ok = compression::png::encode_rgba8(*icon, out); !ok) return fail(ok.error());
    return out;
  }
  return compression::encode(*format, *icon, kIconLevel);
}

Status write_icon(std::span<const std::uint8_t> data, const std::string& icon_path) {
  // extension() keeps the dot make_icon needs: "a.b.PNG" gives ".PNG", but a file named just
  // ".png" has none and is refused.
  auto encoded = make_icon(data, std::filesystem::path(icon_path).extension().string());
  if (!encoded) return fail(encoded.error());
  // Unlike a Result, the value returned here is true on failure.
  if (auto failed = file_io::write_file_atomically(icon_path, *encoded, true)) return fail(text::os_error(failed->error));
  return {};
}

Result<std::vector<std::uint8_t>> make_card_picture(std::span<const std::uint8_t> data, std::uint32_t edge) {
  auto picture = image::card_picture(data, edge);
  if (!picture) return fail(picture.error());
  return compression::encode(compression::OutputFormat::WebP, *picture, kCardPictureLevel);
}

Result<std::optional<std::vector<std::uint8_t>>> make_source_picture(std::span<const std::uint8_t> data) {
  auto format = image::detect_format(data);
  if (!format) return fail(format.error());
  // An empty optional is a success, distinct from an error, and is settled before the cost of a
  // full decode.
  if (image::web_view_shows_as_decoded(*format, data)) return std::nullopt;
  auto img = image::decoders::decode(*format, data);
  if (!img) return fail(img.error());
  auto png = compression::png::write_lossless_png(*img);
  if (!png) return fail(png.error());
  return std::optional(std::move(*png));
}

}  // namespace pipeline
