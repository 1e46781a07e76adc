// The GIF image data we write against giflib's own encoder, byte for byte, and back through
// the reader: code widths growing, the table filling up and clearing, runs and noise, sizes
// around the 255-byte sub-blocks.
#include <gtest/gtest.h>
#include <gif_lib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "compression/gif/lzw.hpp"
#include "image/decoders/gif_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

int append(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// A one-frame GIF (rows of up to 500) written entirely by giflib; `data_at` is where its image data
// (after the code size byte) begins.
Bytes giflib_file(const Bytes& indices, int bits, std::size_t& data_at) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, append, &err);
  std::vector<GifColorType> colours(std::size_t{1} << bits);
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = {static_cast<GifByteType>(i), 0, 0};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  const int width = static_cast<int>(std::min<std::size_t>(indices.size(), 500));
  const int height = static_cast<int>(indices.size()) / width;
  EXPECT_EQ(static_cast<std::size_t>(width * height), indices.size());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 1, 0, map), GIF_OK);
  GifFreeMapObject(map);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
  data_at = out.size();  // the code size byte is already written
  Bytes line = indices;
  EXPECT_EQ(EGifPutLine(gif, line.data(), static_cast<int>(line.size())), GIF_OK);
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
  return out;
}

TEST(GifLzw, WritesGiflibsBytesAndReadsBack) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    int bits;
    std::size_t length;
    int runs;  // 0: noise; n: runs of up to n equal indices
  };
  const Case cases[] = {
      {"one pixel", 2, 1, 0},          {"two pixels", 2, 2, 0},       {"one colour", 8, 70'000, 70'000},
      {"two-colour noise", 2, 40'000, 0}, {"noise, 64 colours", 6, 50'000, 0}, {"noise, 256", 8, 60'000, 0},
      {"short runs", 6, 30'000, 9},    {"a block and a bit", 8, 255, 0}, {"long runs, 256", 8, 200'000, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes indices;
    const int colours = 1 << c.bits;
    while (indices.size() < c.length) {
      const auto index = static_cast<std::uint8_t>(rng() % colours);
      const std::size_t run = c.runs ? 1 + rng() % c.runs : 1;
      indices.insert(indices.end(), std::min(run, c.length - indices.size()), index);
    }
    std::size_t at = 0;
    Bytes file = giflib_file(indices, c.bits, at);
    Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 1);  // without the trailer
    Bytes ours;
    compression::gif::LzwEncoder(std::max(2, c.bits)).encode(indices, ours);
    ASSERT_EQ(ours, expected);

    auto reader = image::gif::Reader::open(file);
    ASSERT_TRUE(reader);
    image::gif::IndexedFrame frame;
    ASSERT_TRUE(reader->read_indexed_frame(frame, ~std::uint64_t{0}).value_or(false));
    EXPECT_EQ(frame.indices, indices);
  }
}

TEST(GifLzw, OneEncoderServesFrameAfterFrame) {
  compression::gif::LzwEncoder lzw(8);
  std::mt19937 rng(3);
  for (int frame = 0; frame < 3; ++frame) {
    Bytes indices(9'000 + frame * 3'000);  // whole rows of 500
    for (auto& i : indices) i = static_cast<std::uint8_t>(rng() % (frame == 1 ? 4 : 256));
    std::size_t at = 0;
    const Bytes file = giflib_file(indices, 8, at);
    Bytes ours;
    lzw.encode(indices, ours);
    EXPECT_EQ(ours, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 1)) << frame;
  }
}

}  // namespace
