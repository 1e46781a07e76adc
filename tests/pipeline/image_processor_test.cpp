/*
 * Runs single files through pipeline::process and checks the exact error for each kind of bad
 * input, and the sizes, message, format and dimensions of good output. Inputs are written to a
 * scratch directory first, because the pipeline takes a path and not bytes. The rules for savings
 * and for keeping the source are tested apart, by handing build_result filler buffers of chosen
 * lengths, so those cases need no real image or encoder.
 */
#include "pipeline/image_processor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "pipeline/schedule.hpp"
#include "support/comma_locale.hpp"
#include "support/fixtures.hpp"
#include "support/unprivileged.hpp"

namespace {

// ftruncate sets the length without writing data, so on a file system with sparse files even 100
// MB takes almost no disk space. The contents read back as zeros, which no image format check
// recognises.
std::string make_sparse(const fixtures::ScratchDir& dir, const std::string& name, off_t size) {
  const std::string path = (dir.path() / name).string();
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

// A success is turned into text that matches no expected error, so a case that wrongly succeeds
// fails its comparison and shows the message it got.
std::string process_error(const std::string& path, std::uint8_t level, std::optional<std::string> format) {
  auto r = pipeline::process(path, level, format);
  return r ? std::string("<success: ") + r->message + ">" : r.error();
}

}  // namespace

TEST(ImageProcessor, ErrorsInStepOrder) {
  fixtures::ScratchDir dir;
  const auto png = dir.write("photo.png", fixtures::png(8, 8, 2, 8));
  const auto text = dir.write("notes.png", fixtures::Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  auto broken_bytes = fixtures::png(8, 8, 2, 8);
  // The PNG signature and IHDR chunk take 8 + 25 = 33 bytes, so cutting at 40 leaves a valid
  // header and a chunk broken off after 7 bytes. Detection passes and decoding fails.
  broken_bytes.resize(40);
  const auto broken = dir.write("broken.png", broken_bytes);
  const auto empty = dir.write("empty.png", {});
  // The box declares 0x1c = 28 bytes but only 16 are there. The avif brand is enough to choose the
  // AVIF decoder, which then has nothing to decode.
  const fixtures::Bytes avif_head = {0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0};
  const auto avif = dir.write("bad.avif", avif_head);
  // One byte over 100 x 1024 x 1024. The message shows whole megabytes, so both the size and the
  // limit read as 100 MB.
  const auto too_big = make_sparse(dir, "huge.png", 104'857'601);
  std::filesystem::create_directory(dir.path() / "folder.png");
  const std::string fifo = (dir.path() / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither the estimate nor the read may wait for a writer that never comes.
  EXPECT_GT(pipeline::estimate_working_set(fifo, 75, {}), 0u);

  // The rows go from finding the file through size, reading, detection and decoding to the
  // requested word and level. The last rows use a sound PNG, so only the word or the level can be
  // the cause of the error.
  struct Case {
    std::string path;
    std::uint8_t level;
    std::optional<std::string> format;
    std::string want;  // exact text, or a prefix ending in ": "
  } cases[] = {
      {"/no/such/dir/a.png", 75, {}, "File not found: /no/such/dir/a.png"},
      {"relative/missing.png", 75, {}, "File not found: relative/missing.png"},
      // The C library would stop at the NUL and read photo.png.
      {png + std::string("\0.jpg", 5), 75, {}, "File not found: " + png + std::string("\0.jpg", 5)},
      {too_big, 75, {}, "File is too large (100 MB). Maximum supported size is 100 MB."},
      {(dir.path() / "folder.png").string(), 75, {}, "Failed to read image: Is a directory"},
      {fifo, 75, {}, "Failed to read image: not a regular file"},
      {text, 75, {}, "Failed to detect image format: The image format could not be determined"},
      {empty, 75, {}, "Failed to detect image format: The image format could not be determined"},
      {broken, 75, {}, "Failed to decode image: "},
      {avif, 75, {}, "Failed to decode AVIF image: Failed to decode AVIF: "},
      {png, 75, "gif", "Unsupported target format: gif. Supported formats: webp, jpg, png, avif"},
      {png, 75, "JPG", "Unsupported target format: JPG. Supported formats: webp, jpg, png, avif"},
      {png, 75, " png", "Unsupported target format:  png. Supported formats: webp, jpg, png, avif"},
      {png, 255, "png", "Compression level must be 0-100, got 255"},
      {png, 101, {}, "Compression level must be 0-100, got 101"},
  };
  for (const auto& c : cases) {
    const std::string got = process_error(c.path, c.level, c.format);
    // After such a prefix comes the decoder's own detail, which is left unchecked. All other texts
    // must match in full, and std::string compares by length, so the path holding a NUL is
    // compared past it.
    if (c.want.ends_with(": ") && c.want.find('\0') == std::string::npos) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.path << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.path;
    }
  }
}

TEST(ImageProcessor, UnreadableDirectoryIsNotFound) {
  // Root passes permission checks on directories, so mode 0 would block nothing for it and the
  // test needs an ordinary user.
  if (unprivileged::ran_as_nobody()) return;
  fixtures::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "locked");
  const auto path = (dir.path() / "locked" / "a.png").string();
  ::chmod((dir.path() / "locked").c_str(), 0);
  // The lookup is refused for lack of permission here, not because the name is absent, yet the
  // caller gets the same text as for a missing file.
  EXPECT_EQ(process_error(path, 75, {}), "File not found: " + path);
}

TEST(ImageProcessor, ExactlyOneHundredMegabytesPassesTheSizeCheck) {
  fixtures::ScratchDir dir;
  // The limit itself is allowed. The proof is the later error: the zeros get past the size check
  // and fail only at detection.
  const auto path = make_sparse(dir, "edge.png", 104'857'600);
  EXPECT_EQ(process_error(path, 75, {}), "Failed to detect image format: The image format could not be determined");
}

TEST(ImageProcessor, ResultColumns) {
  // Source and output are filled with different values, so comparing compressed_bytes tells which
  // of the two was returned. The last argument decides what happens when the output is not
  // smaller: true returns the source, false returns the output.
  const fixtures::Bytes source(400, 1);
  {
    auto r = pipeline::build_result(400, source, fixtures::Bytes(351, 2), "webp", true);
    EXPECT_EQ(r.original_size, 400u);
    EXPECT_EQ(r.compressed_size, 351u);
    EXPECT_EQ(r.savings_bytes, 49);
    // 49 / 400 is exactly 12.25%. The field keeps that value, while the message rounds it to one
    // decimal, and the tie goes to the even digit, 12.2.
    EXPECT_DOUBLE_EQ(r.savings_percent, 12.25);
    EXPECT_EQ(r.message, "Compressed successfully! Saved 49 bytes (12.2%)");
    EXPECT_EQ(r.compressed_bytes, fixtures::Bytes(351, 2));
    EXPECT_EQ(r.output_format, "webp");
  }
  {
    // An equal size counts as no gain, so the source's bytes come back and not the new ones.
    auto r = pipeline::build_result(400, source, fixtures::Bytes(400, 2), "png", true);
    EXPECT_EQ(r.compressed_size, 400u);
    EXPECT_EQ(r.savings_bytes, 0);
    EXPECT_EQ(r.savings_percent, 0.0);
    EXPECT_EQ(r.message, "Image was already optimally compressed");
    EXPECT_EQ(r.compressed_bytes, source);
  }
  {
    auto r = pipeline::build_result(200, fixtures::Bytes(200, 1), fixtures::Bytes(201, 2), "webp", true);
    // The size describes the bytes returned, here the source's 200. The rejected 201 appear only
    // in the message, where 0.5% growth is shown as 1%.
    EXPECT_EQ(r.compressed_size, 200u);
    EXPECT_EQ(r.savings_bytes, 0);
    EXPECT_EQ(r.message, "Compression would increase file size by 1 bytes (1%). Keeping original.");
    EXPECT_EQ(r.compressed_bytes, fixtures::Bytes(200, 1));
    EXPECT_EQ(r.output_format, "webp");
  }
  {
    auto r = pipeline::build_result(100, fixtures::Bytes(100, 1), fixtures::Bytes(250, 2), "png", true);
    EXPECT_EQ(r.message, "Compression would increase file size by 150 bytes (150%). Keeping original.");
    EXPECT_TRUE(r.kept_source);
  }
  // A conversion gives what was asked for, larger or not.
  {
    auto r = pipeline::build_result(200, fixtures::Bytes(200, 1), fixtures::Bytes(270, 2), "jpg", false);
    EXPECT_EQ(r.compressed_size, 270u);
    // Savings are signed for a conversion: 200 - 270 = -70, which is -35% of the source. The
    // message gives the same numbers without the sign.
    EXPECT_EQ(r.savings_bytes, -70);
    EXPECT_DOUBLE_EQ(r.savings_percent, -35.0);
    EXPECT_EQ(r.message, "Converted to JPEG; file size increased by 70 bytes (35%)");
    EXPECT_EQ(r.compressed_bytes, fixtures::Bytes(270, 2));
    EXPECT_FALSE(r.kept_source);
  }
  {
    auto r = pipeline::build_result(200, fixtures::Bytes(200, 1), fixtures::Bytes(200, 2), "png", false);
    EXPECT_EQ(r.savings_bytes, 0);
    EXPECT_EQ(r.message, "Converted to PNG at the same size");
    // At equal size a conversion still returns the new bytes, because the source would be in the
    // wrong format.
    EXPECT_EQ(r.compressed_bytes, fixtures::Bytes(200, 2));
  }
}

// JPEG goes by two words, so both have to match a JPEG source.
TEST(ImageProcessor, SameFormatMeansTheSourcesOwn) {
  using image::SourceFormat;
  EXPECT_TRUE(pipeline::same_format(SourceFormat::Jpeg, "jpg"));
  EXPECT_TRUE(pipeline::same_format(SourceFormat::Jpeg, "jpeg"));
  EXPECT_TRUE(pipeline::same_format(SourceFormat::Png, "png"));
  EXPECT_TRUE(pipeline::same_format(SourceFormat::Gif, "gif"));
  EXPECT_FALSE(pipeline::same_format(SourceFormat::WebP, "jpg"));
  EXPECT_FALSE(pipeline::same_format(SourceFormat::Bmp, "png"));  // a BMP made PNG is a conversion
}

TEST(ImageProcessor, AConversionIsInTheFormatAskedForEvenWhenLarger) {
  // An 8 x 8 PNG is far smaller than its JPEG, whose tables alone outweigh it. Every
  // conversion comes back in the format asked for, grown or not.
  fixtures::ScratchDir dir;
  const auto png = dir.write("flat.png", fixtures::png(8, 8, 2, 8));
  const auto jpeg = dir.write("photo.jpg", fixtures::jpeg(200, 150, 3));
  struct Case {
    std::string path;
    std::string format;
    image::SourceFormat want;
    // False only means that growth is not checked; it does not require a smaller output.
    bool grows;
  } cases[] = {
      {png, "jpg", image::SourceFormat::Jpeg, true},
      {png, "webp", image::SourceFormat::WebP, false},
      {jpeg, "png", image::SourceFormat::Png, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.format);
    auto r = pipeline::process(c.path, 0, c.format);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(image::detect_format(r->compressed_bytes), c.want);
    EXPECT_EQ(r->compressed_size, r->compressed_bytes.size());
    EXPECT_EQ(r->output_format, c.format);
    EXPECT_FALSE(r->kept_source);
    if (c.grows) {
      EXPECT_GT(r->compressed_size, r->original_size) << "the fixture should grow";
      EXPECT_LT(r->savings_bytes, 0);
      EXPECT_LT(r->savings_percent, 0.0);
    }
  }
}

namespace {

// The JPEG with an EXIF block right after its start marker that says "turn 90° clockwise".
fixtures::Bytes with_orientation_six(fixtures::Bytes jpeg) {
  // The length 34 counts its own 2 bytes, the 6-byte Exif header and 26 bytes of TIFF data: 8 of
  // header, 2 of entry count, 12 for the entry and 4 for the next-directory offset. "II" marks
  // little-endian order, so 0x12, 0x01 is tag 0x0112. A change to the data must change the length
  // too.
  const fixtures::Bytes app1 = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,        // marker, length, header
                                'I',  'I',  42, 0, 8, 0, 0, 0, 1, 0,                // TIFF header, one entry
                                0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};  // Orientation = 6
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

}  // namespace

TEST(ImageProcessor, PortraitPhotosComeOutUpright) {
  // Stored 400 x 250 and shown turned: every output is 250 x 400 and carries no orientation.
  fixtures::ScratchDir dir;
  const auto path = dir.write("phone.jpg", with_orientation_six(fixtures::jpeg(400, 250, 3)));
  for (const char* format : {"png", "jpeg", "webp"}) {
    SCOPED_TRACE(format);
    auto r = pipeline::process(path, 0, std::string(format));
    ASSERT_TRUE(r) << r.error();
    // Decoding turns pixels by the orientation it finds. An output that was already turned but
    // still carried the tag would be turned again and come back 400 x 250.
    auto back = image::decoders::decode(*image::detect_format(r->compressed_bytes), r->compressed_bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 250u);
    EXPECT_EQ(back->height, 400u);
  }
}

TEST(ImageProcessor, MessagesUseTheDecimalPointInEveryLocale) {
  // In a locale with a decimal comma, locale-aware formatting would write 12,2%. The test is
  // skipped where no such locale can be set.
  fixtures::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.why_not();
  const auto r = pipeline::build_result(400, fixtures::Bytes(400), fixtures::Bytes(351), "png", true);
  EXPECT_EQ(r.message, "Compressed successfully! Saved 49 bytes (12.2%)");
}
