/*
 * Checks that image::detect_format tells formats apart by leading bytes alone, since the calls
 * pass no file name. One table pairs signatures with the format wanted, and a list of near misses
 * and foreign data must be refused with one and the same error text. Both reach the function
 * through detect, which hands it a string's bytes.
 */
#include "image/format.hpp"

#include <gtest/gtest.h>

#include <string>

using image::SourceFormat;

namespace {
Result<SourceFormat> detect(const std::string& s) {
  return image::detect_format({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
}  // namespace

TEST(Format, SignatureTable) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes: "MM\x00\x2A" stays four bytes long, where a conversion from
  // a C string would stop after MM.
  struct Case {
    std::string bytes;
    SourceFormat want;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n"s, SourceFormat::Png},
      {"\xFF\xD8\xFF\xE0"s, SourceFormat::Jpeg},
      {"GIF89a"s, SourceFormat::Gif},
      {"GIF87a"s, SourceFormat::Gif},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, SourceFormat::WebP},
      {"MM\x00\x2A"s, SourceFormat::Tiff},
      {"II\x2A\x00"s, SourceFormat::Tiff},
      {"DDS \x7c"s, SourceFormat::Dds},
      {"BM"s, SourceFormat::Bmp},
      {"\x00\x00\x01\x00"s, SourceFormat::Ico},
      {"#?RADIANCE\n"s, SourceFormat::Hdr},
      {"\x00\x00\x00\x1c" "ftypavif"s, SourceFormat::Avif},
      {"\x76\x2F\x31\x01"s, SourceFormat::OpenExr},
      {"qoif"s, SourceFormat::Qoi},
      {"P1"s, SourceFormat::Pnm},
      {"P4\n"s, SourceFormat::Pnm},
      {"P7\n"s, SourceFormat::Pnm},
      {"farbfeld"s, SourceFormat::Farbfeld},
  };
  for (const auto& c : cases) {
    auto f = detect(c.bytes);
    ASSERT_TRUE(f) << c.bytes;
    EXPECT_EQ(*f, c.want) << c.bytes;
  }
}

TEST(Format, Refusals) {
  using namespace std::string_literals;
  // The literal is split after \x1c because a hex escape takes in each hex digit that follows,
  // here the f of ftyp.
  const std::string refused[] = {
      ""s,
      "\x89PNG\r\n\x1a"s,                        // one byte short
      "hello, this is text named photo.png"s,
      "\x00\x00\x00\x1c" "ftypisom"s,            // ISO media without an image brand
      "RIFF\x10\x20\x30\x40WAVE"s,
      "P8"s,
      "\x00\x00\x02\x00"s,                        // a cursor, not an icon
      "GIF88a"s,
      "\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x10\x00\x20\x00"s,  // TGA header
  };
  for (const auto& bytes : refused) {
    auto f = detect(bytes);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "The image format could not be determined");
  }
}
