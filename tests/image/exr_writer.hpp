/*
 * Builds an OpenEXR file from a recipe and returns its bytes. The writer fills one buffer per
 * channel with a pattern that depends only on channel index and window position, so a reader can
 * recompute each expected sample. It then points a frame buffer at them and runs the library's
 * scanline or tiled writer into a memory stream. A matching input stream reads such bytes back.
 */
#pragma once
// OpenEXR files written in memory with the OpenEXR library's own writer, for the tests.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace exr_writer {

struct Channel {
  std::string name;
  Imf::PixelType type = Imf::HALF;
  int sampling = 1;  // x and y
};

struct Recipe {
  int width = 8, height = 6;
  int x0 = 0, y0 = 0;  // data window origin
  std::vector<Channel> channels;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  bool tiled = false;
  // Used only when tiled is set; the default 8 by 6 window then takes 2 by 2 tiles.
  int tile = 4;
};

// Sample values exact in half precision, different per channel and position.
inline float value(std::size_t channel, int x, int y) {
  // The second modulo keeps the result in 0 to 63 for negative coordinates: x = -5, y = 0, channel
  // 0 gives -5, then 59, then 1.84375.
  return static_cast<float>(((x + 3 * y + 11 * static_cast<int>(channel)) % 64 + 64) % 64) / 32.0f;
}

class MemoryStream : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    // Grows only when a write passes the end, so after a seek backwards existing bytes are
    // overwritten in place.
    if (pos_ + n > bytes.size()) bytes.resize(pos_ + n);
    std::memcpy(bytes.data() + pos_, c, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  fixtures::Bytes bytes;

 private:
  std::size_t pos_ = 0;
};

// Keeps a reference to the bytes, so the caller's buffer must outlive the stream.
class MemoryIStream : public Imf::IStream {
 public:
  explicit MemoryIStream(const fixtures::Bytes& b) : Imf::IStream("memory"), bytes_(b) {}
  bool read(char c[], int n) override {
    if (pos_ + static_cast<std::size_t>(n) > bytes_.size()) throw std::runtime_error("short read");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // OpenEXR expects false once the last byte has been read; reading past the end throws instead.
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  const fixtures::Bytes& bytes_;
  std::size_t pos_ = 0;
};

inline fixtures::Bytes write(const Recipe& s) {
  // Box corners are inclusive, hence the - 1.
  const Imath::Box2i window(Imath::V2i(s.x0, s.y0), Imath::V2i(s.x0 + s.width - 1, s.y0 + s.height - 1));
  Imf::Header header(window, window);
  header.compression() = s.compression;
  if (s.tiled) header.setTileDescription(Imf::TileDescription(s.tile, s.tile, Imf::ONE_LEVEL));
  // Every channel gets a buffer the size of the whole window, filled at its sampled positions.
  std::vector<std::vector<std::uint32_t>> store(s.channels.size(),
                                                std::vector<std::uint32_t>(static_cast<std::size_t>(s.width) * s.height));
  // Holds raw pointers into store, which must not be resized until the pixels are written.
  Imf::FrameBuffer fb;
  for (std::size_t c = 0; c < s.channels.size(); ++c) {
    const Channel& ch = s.channels[c];
    header.channels().insert(ch.name, Imf::Channel(ch.type, ch.sampling, ch.sampling));
    const int sw = s.width / ch.sampling, sh = s.height / ch.sampling;
    for (int j = 0; j < sh; ++j) {
      for (int i = 0; i < sw; ++i) {
        const float v = value(c, s.x0 + i * ch.sampling, s.y0 + j * ch.sampling);
        // Rows are packed at the subsampled width sw, not at the window width.
        std::uint32_t& slot = store[c][static_cast<std::size_t>(j) * sw + i];
        if (ch.type == Imf::HALF) {
          const half h(v);
          const std::uint16_t bits = h.bits();
          std::memcpy(&slot, &bits, 2);
        } else if (ch.type == Imf::FLOAT) {
          std::memcpy(&slot, &v, 4);
        } else {
          // Multiplying by 32 restores the whole number from 0 to 63.
          slot = static_cast<std::uint32_t>(v * 32);
        }
      }
    }
    const std::size_t elem = ch.type == Imf::HALF ? 2 : 4;
    // Slice addresses are for window coordinates divided by the sampling.
    char* base = reinterpret_cast<char*>(store[c].data());
    if (elem == 2) {
      // Packs the halves from 4-byte slots to 2-byte spacing. Going upwards is safe for unread
      // slots: slot 1 moves from byte 4 to byte 2.
      for (std::size_t k = 0; k < store[c].size(); ++k) std::memcpy(base + k * 2, &store[c][k], 2);
    }
    const std::ptrdiff_t origin = static_cast<std::ptrdiff_t>(s.x0 / ch.sampling) +
                                  static_cast<std::ptrdiff_t>(s.y0 / ch.sampling) * (s.width / ch.sampling);
    // OpenEXR adds the window coordinates to the base, so the base is moved back by the origin.
    // With x0 = 2, y0 = 1, width 8 and no subsampling that is 10 samples, or 20 bytes for half.
    fb.insert(ch.name, Imf::Slice(ch.type, base - origin * static_cast<std::ptrdiff_t>(elem), elem,
                                  elem * static_cast<std::size_t>(s.width / ch.sampling), ch.sampling, ch.sampling));
  }
  MemoryStream out;
  if (s.tiled) {
    Imf::TiledOutputFile f(out, header);
    f.setFrameBuffer(fb);
    f.writeTiles(0, f.numXTiles() - 1, 0, f.numYTiles() - 1);
  } else {
    Imf::OutputFile f(out, header);
    f.setFrameBuffer(fb);
    f.writePixels(s.height);
  }
  // Read only after the file object has been destroyed, since OpenEXR completes the offset table
  // in its destructor.
  return out.bytes;
}

}  // namespace exr_writer
