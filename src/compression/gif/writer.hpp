#pragma once
// giflib's sequential encoder writing into a growing byte vector, with our own LZW stage: GIF89a, one global
// palette padded with black to a power of two (at least two entries), background index 0,
// aspect 0; frames LZW-compressed without local palettes and without interlacing.
// Error texts: "Failed to create encoder: ", "Failed to set repeat: ", "Failed to write frame: ".
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compression/gif/lzw.hpp"
#include "image/decoders/gif_reader.hpp"

struct GifFileType;

namespace compression::gif {

struct Rgb {
  std::uint8_t r, g, b;
};

class Writer {
 public:
  static constexpr int kNoTransparency = -1;

  // palette: 1 to 256 colours.
  [[nodiscard]] static Result<std::unique_ptr<Writer>> create(std::uint32_t width, std::uint32_t height,
                                                              std::span<const Rgb> palette);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The application extension for endless looping (repeat count 0).
  [[nodiscard]] Status loop_forever();

  // The frame's rectangle, delay and disposal with one palette index per pixel; a control
  // block is written only where it says something.
  [[nodiscard]] Status write_frame(const image::gif::Frame& frame, std::span<std::uint8_t> indices,
                                   int transparent_index);

  // Appends the trailer and hands over the bytes.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish();

 private:
  Writer() = default;
  struct Closer {
    void operator()(GifFileType* g) const;
  };
  std::vector<std::uint8_t> out_;  // giflib holds its address: a writer is never moved
  std::unique_ptr<GifFileType, Closer> gif_;
  std::unique_ptr<LzwEncoder> lzw_;
  std::vector<std::uint8_t> blocks_;  // one frame's image data, reused
};

}  // namespace compression::gif
