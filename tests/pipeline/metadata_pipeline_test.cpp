/*
 * Compresses sources that carry EXIF, XMP and IPTC data under each MetadataPolicy and compares
 * what is left in the output. The main test crosses the three policies with four output formats
 * and reads the tags back with exiftool; the others compare bytes or look at whether the source
 * itself was returned. Several tests run process without options first and use that result as the
 * baseline. The convert and exiftool programs must be installed, since sources are made and
 * outputs are read with them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/exiftool.hpp"
#include "pipeline/image_processor.hpp"
#include "support/fixtures.hpp"
#include "support/metadata_fixtures.hpp"

namespace {

using fixtures::Bytes;
namespace md = fixtures::metadata;
using pipeline::MetadataPolicy;

// Labels for SCOPED_TRACE. The switch has no default, so a compiler that warns about unhandled
// enumerators can point out a policy added without a label; the last return only serves a value
// outside the enum.
const char* name(MetadataPolicy p) {
  switch (p) {
    case MetadataPolicy::RemoveAll: return "remove all";
    case MetadataPolicy::KeepWithoutLocation: return "keep without location";
    case MetadataPolicy::KeepAll: return "keep all";
  }
  return "";
}

}  // namespace

// Each policy on each output format, through the engine, read back by exiftool. Removing all
// gives exactly the bytes of a compression without options.
TEST(MetadataPipeline, EachPolicyOnEachOutputFormat) {
  fixtures::ScratchDir dir;
  // 24x16 stored turned: the output is 16x24.
  const std::string source = dir.write(
      "camera.jpg",
      md::jpeg_with_metadata(fixtures::jpeg(24, 16, 3), md::exif(true, 6, 24, 16), md::xmp(6, 24, 16), md::iptc()));
  // Each word is used twice, as the requested format and as the extension of the file that
  // exiftool reads.
  for (const char* word : {"jpeg", "png", "webp", "avif"}) {
    const auto plain = pipeline::process(source, 75, std::string(word));
    ASSERT_TRUE(plain) << plain.error();
    for (const auto policy : {MetadataPolicy::RemoveAll, MetadataPolicy::KeepWithoutLocation, MetadataPolicy::KeepAll}) {
      SCOPED_TRACE(std::string(word) + ", " + name(policy));
      pipeline::OutputOptions options;
      options.metadata = policy;
      const auto r = pipeline::process(source, 75, std::string(word), options);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->output_format, word);
      const auto tags = exiftool::read(dir.write(std::string("out.") + word, r->compressed_bytes));
      EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
      EXPECT_EQ(r->compressed_size, r->compressed_bytes.size());
      if (policy == MetadataPolicy::RemoveAll) {
        EXPECT_EQ(r->compressed_bytes, plain->compressed_bytes);
        EXPECT_FALSE(tags.contains("IFD0:Make"));
        EXPECT_FALSE(tags.contains("XMP-dc:Creator"));
        EXPECT_EQ(exiftool::gps_tags(tags), "");
        // The checks below expect tags to be present, so they hold only for the two keeping
        // policies.
        continue;
      }
      EXPECT_EQ(tags.value("IFD0:Make", ""), md::kMake) << tags.dump(1);
      EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), md::kDateTaken);
      // The source says orientation 6 with 24x16 stored pixels. The output pixels are already
      // turned, so a tag left at 6 would make a viewer turn them again; it must read 1, and the
      // EXIF sizes must be the swapped 16 and 24.
      EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 16);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 24);
      // IFD1 is where EXIF describes the embedded thumbnail; neither keeping policy may carry one
      // over.
      EXPECT_FALSE(tags.contains("IFD1:ThumbnailOffset"));
      EXPECT_EQ(tags.value("XMP-dc:Creator", ""), md::kCreator);
      // XMP holds an orientation of its own, which has to agree with the EXIF one.
      EXPECT_EQ(tags.value("XMP-tiff:Orientation", 0), 1);
      // IPTC is asked for in the JPEG output only; the other formats are not checked for it.
      if (std::string(word) == "jpeg") EXPECT_EQ(tags.value("IPTC:City", ""), md::kCity);
      if (policy == MetadataPolicy::KeepAll) {
        // A position can sit in EXIF and in XMP independently, so both copies are looked for here,
        // and gps_tags must come back empty in the other branch.
        EXPECT_TRUE(tags.contains("GPS:GPSLatitude"));
        EXPECT_TRUE(tags.contains("XMP-exif:GPSLongitude"));
      } else {
        EXPECT_EQ(exiftool::gps_tags(tags), "");
      }
    }
  }
}

// A GIF output keeps nothing, whatever the policy.
TEST(MetadataPipeline, GifKeepsNothing) {
  fixtures::ScratchDir dir;
  const std::string gif = (dir.path() / "a.gif").string();
  // system returns 0 only when the command ran and succeeded, so a missing convert fails here and
  // not later as a puzzling decode error.
  ASSERT_EQ(std::system(("convert -size 16x16 xc:red '" + gif + "'").c_str()), 0);
  pipeline::OutputOptions options;
  options.metadata = MetadataPolicy::KeepAll;
  const auto plain = pipeline::process(gif, 75, std::nullopt);
  const auto kept = pipeline::process(gif, 75, std::nullopt, options);
  ASSERT_TRUE(plain && kept);
  EXPECT_EQ(kept->compressed_bytes, plain->compressed_bytes);
}

// A source that would come back as it is still carries its location: without location, the
// re-encoding is the answer instead, and says it grew.
TEST(MetadataPipeline, SourceWithLocationIsNotHandedBack) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "small.jpg").string();
  // Coarse at quality 20: a re-encoding at level 0 (quality 90) is larger.
  ASSERT_EQ(std::system(("convert -size 64x64 plasma:fractal -seed 3 -quality 20 '" + path + "' && exiftool -q -q "
                         "-overwrite_original -Make=Pixcam -GPSLatitude=48.8 -GPSLatitudeRef=N '" + path + "'")
                            .c_str()),
            0);
  const auto plain = pipeline::process(path, 0, std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  // If the re-encoding were smaller than the source, the source would not be returned and the
  // checks below would prove nothing, hence an ASSERT.
  ASSERT_TRUE(plain->kept_source);  // the case this test is about

  pipeline::OutputOptions options;
  options.metadata = MetadataPolicy::KeepAll;
  const auto all = pipeline::process(path, 0, std::nullopt, options);
  ASSERT_TRUE(all);
  // Keeping everything puts no demand on the file that the source does not already meet, so it may
  // still be returned as it is.
  EXPECT_TRUE(all->kept_source);

  options.metadata = MetadataPolicy::KeepWithoutLocation;
  const auto no_location = pipeline::process(path, 0, std::nullopt, options);
  ASSERT_TRUE(no_location);
  EXPECT_FALSE(no_location->kept_source);
  // Growth is accepted here: a larger file without the position is preferred to the smaller source
  // that contains it.
  EXPECT_GT(no_location->compressed_size, no_location->original_size);
  const auto tags = exiftool::read(dir.write("out.jpg", no_location->compressed_bytes));
  // The camera make must survive, which shows that the position alone was taken out and not the
  // whole metadata.
  EXPECT_EQ(tags.value("IFD0:Make", ""), "Pixcam");
  EXPECT_EQ(exiftool::gps_tags(tags), "");
}
