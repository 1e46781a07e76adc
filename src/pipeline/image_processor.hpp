#pragma once
// The compression pipeline: one image file in, its re-encoding out. A result in the source's
// own format (JPEG as "jpg" or "jpeg", PNG, WebP, AVIF, an animated GIF kept a GIF) is never
// larger than the source: the source's bytes come back instead. A result in any other format
// (a conversion, or a BMP, TIFF and the like becoming PNG) is always in the format named,
// larger or not, so `output_format` always names what the bytes are. Reads the source (a GIF without a format twice), never writes a file, keeps no state
// between calls and may run on several threads at once.
//
// process(path, level, format) checks and works in this order; the first failure is the
// error, with these texts:
//   "File not found: {path}"                 the path's status cannot be queried, for any
//                                            reason, or it holds a NUL
//   "Failed to get file metadata: {error}"   the size, from a second status query
//   "File is too large ({S / 2^20} MB). Maximum supported size is 100 MB."   S > kMaxFileSize
//   "Failed to read image: {error}"          file_io::read_file's texts
//   "Failed to detect image format: The image format could not be determined"
//   a GIF without a format: the animated GIF re-encoder's own texts (it reads the file again)
//   "Failed to decode GIF image (first frame): {error}", "Failed to decode AVIF image: {error}",
//   "Failed to decode image: {error}"        by source format (HEIF sources too)
//   "Unsupported target format: {word}. Supported formats: webp, jpg, png, avif"
//                                            checked after decoding, so that a readable image
//                                            is what a bad word is reported against
//   the encoder's own texts, unchanged (compression/output_format.hpp)
// The first status query only asks whether the path names anything, so every failure there
// reads as "not found"; the second is where the size comes from, and a failure there (the file
// replaced or its folder made unreadable in between) reports the system's own text. The size S
// from that query is the source size of the result, whatever the read then finds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "compression/output_format.hpp"
#include "image/format.hpp"
#include "pipeline/compression_result.hpp"
#include "pipeline/output_options.hpp"

namespace pipeline {

inline constexpr std::uint64_t kMaxFileSize = 104'857'600;  // 100 MiB; a file of exactly this passes

// Synchronous. level 0 to 100 (the encoders refuse more where it matters); format is a
// format word, or nothing to keep the source's format (a GIF stays an animated GIF).
// options: the output's size and metadata; the default leaves the output as it always was.
// Kept metadata (metadata/metadata.hpp) is written into the output; a source with location that
// was to go is never handed back as it is: its re-encoding comes back instead, larger or not.
// With a long edge the result carries the source's and the output's dimensions (a GIF's screen).
[[nodiscard]] Result<CompressionResult> process(const std::string& path, std::uint8_t level,
                                                const std::optional<std::string>& format,
                                                const OutputOptions& options = {});

// The format used when none is requested: JPEG, WebP and AVIF keep theirs, HEIF becomes JPEG
// (there is no HEIF encoder), everything else becomes PNG (a GIF source never reaches this choice).
compression::OutputFormat default_format(image::SourceFormat source);

// Whether the word names the source's own format ("jpg" and "jpeg" both name JPEG; "gif" is
// the animated re-encoding of a GIF).
bool same_format(image::SourceFormat source, const std::string& word);

// The result from the source size S, the source's bytes and the encoder's output E. With
// keep_smaller (a compression in the source's own format): E when it is smaller than S, else
// the source's bytes with no saving. Without it: always E, a growth shown as a negative
// saving. The message says which.
CompressionResult build_result(std::uint64_t source_size, std::vector<std::uint8_t> source,
                               std::vector<std::uint8_t> encoded, std::string format_word, bool keep_smaller);

// For a HEIF source, whose bytes no output can stand in for: always the encoder's output E.
// E < S as build_result; otherwise compressed_size E, no saving, and the message
// "Converted to {JPEG|PNG|WebP|AVIF}; the file grew by {E - S} bytes ({percent}%)", the percent
// whole and rounded half away from zero.
CompressionResult build_reencoded_result(std::uint64_t source_size, std::vector<std::uint8_t> encoded,
                                         std::string format_word);

}  // namespace pipeline
