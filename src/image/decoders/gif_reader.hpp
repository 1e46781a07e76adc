#pragma once
// Frame-by-frame GIF reading on giflib's record API. Each call decodes one frame's own
// rectangle as 8-bit RGBA (the frame's transparent index gives alpha 0, every other pixel
// alpha 255 and its palette colour), so the caller can count and limit frames before the
// next one exists. Nothing is composited: there is no full-screen canvas here.
// Errors are texts without prefix.
#include <cstdint>
#include <cstdio>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace image::gif {

// The reserved values 4 to 7 read as Unspecified.
enum class Disposal : std::uint8_t { Unspecified = 0, Keep = 1, Background = 2, Previous = 3 };

struct Frame {
  std::vector<std::uint8_t> samples;  // width x height x 4, row-major, top row first
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t delay = 0;  // hundredths of a second, as stored
  Disposal disposal = Disposal::Unspecified;
};

// A frame as stored: one colour index per pixel and the RGBA each index stands for (the
// frame's transparent index alpha 0, indices past the colour table opaque black), a quarter
// of the memory of its samples. `frame` carries the rectangle, delay and disposal; its
// samples stay empty.
struct IndexedFrame {
  Frame frame;
  std::vector<std::uint8_t> indices;  // width x height, row-major, top row first
  std::array<std::array<std::uint8_t, 4>, 256> colours{};
};

class Reader {
 public:
  // Reads from memory; the bytes must outlive the reader.
  [[nodiscard]] static Result<Reader> open(std::span<const std::uint8_t> bytes);
  // Reads from an open stream, which the reader neither buffers again nor closes.
  [[nodiscard]] static Result<Reader> open(std::FILE* stream);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::uint16_t screen_width() const;
  std::uint16_t screen_height() const;

  // True when nothing follows what has been read so far (a file that ends after its
  // header and global palette has no image data at all).
  [[nodiscard]] bool at_end() const;

  // The next frame, or nothing after the trailer (or at a clean end of data between
  // records). A frame whose RGBA samples would need more than frame_byte_limit bytes is
  // refused before its buffer exists.
  [[nodiscard]] Result<std::optional<Frame>> next_frame(std::uint64_t frame_byte_limit);
  // The same frame left as indices; the limit still counts the RGBA bytes it would need.
  [[nodiscard]] Result<std::optional<IndexedFrame>> next_indexed_frame(std::uint64_t frame_byte_limit);
  // The same into `out`, whose buffer is reused; false after the last frame.
  [[nodiscard]] Result<bool> read_indexed_frame(IndexedFrame& out, std::uint64_t frame_byte_limit);

  // Where the next frame's records begin; seek() comes back to it on the same source, so a
  // long animation can be read again instead of held.
  [[nodiscard]] std::uint64_t offset() const;
  [[nodiscard]] Status seek(std::uint64_t offset);

  struct State;  // the source and giflib's handle; opaque outside the reader

 private:
  explicit Reader(std::unique_ptr<State> state);
  [[nodiscard]] static Result<Reader> start(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace image::gif
