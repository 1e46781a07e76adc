#pragma once
// The output formats: the one table of what the program writes (its words, labels,
// extensions, MIME types and level split, for both fronts and, generated, for the page) and
// the one table from a format to its encoder. A format word is the lower-case text that
// names a format where it travels (requests, results, statistics): "jpg" and "jpeg" name the
// same format and each keeps its own spelling there.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"
#include "image/format.hpp"

namespace compression {

enum class OutputFormat : std::uint8_t { Jpeg, Png, WebP, Avif };

// One format the program writes. GIF is written only by re-encoding an animated GIF source
// that keeps its format: no request can name it.
struct WrittenFormat {
  std::string_view word;                       // the format's own word, as results carry it
  std::string_view label;                      // as people read it: "JPEG", "WebP"
  std::string_view mime;
  std::array<std::string_view, 4> extensions;  // lower case with the dot; the first is the one a name gets
  std::array<std::string_view, 2> requested;   // the words a request may use; none for GIF
  image::SourceFormat source;                  // the source format that is this format
  std::optional<OutputFormat> encoder;         // nothing for GIF
  int lossless_up_to;                          // the highest level written losslessly; -1 for none
};

// In the order of the page's format menu.
std::span<const WrittenFormat> written_formats();

// The written format a word names: any requested word or the format's own word ("gif"
// included), exactly as written; nothing for any other word.
const WrittenFormat* find_written_format(std::string_view word);

// The format a source becomes when none is asked for: JPEG, WebP and AVIF keep theirs, HEIF
// becomes JPEG (there is no HEIF encoder), everything else becomes PNG.
OutputFormat default_output(image::SourceFormat source);

// "jpg", "jpeg", "png", "webp", "avif", exactly as written; nothing for any other word.
std::optional<OutputFormat> parse_format_word(std::string_view word);

// The format's own word: "jpeg", "png", "webp", "avif".
std::string_view format_word(OutputFormat format);

// The lossy quality of a level: 90 - 0.6 * level rounded to single precision at each
// step, then held within 30 to 90. Level 0 gives exactly 90.
float lossy_quality(std::uint8_t level);

// Encodes img in format at level (0 to 100): JPEG, WebP and AVIF at lossy_quality(level);
// PNG lossless up to level 50 and palette-quantised above. The error texts are the
// encoder's own (jpeg.hpp, png/png.hpp, webp.hpp, avif.hpp).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(OutputFormat format, const image::DecodedImage& img,
                                                       std::uint8_t level);
// The same, for a raster the caller gives up: AVIF releases it before its encoder runs.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(OutputFormat format, image::DecodedImage&& img,
                                                       std::uint8_t level);

}  // namespace compression
