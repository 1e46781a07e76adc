#include "metadata/metadata.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/diagnostics.hpp"
#include "compression/output_format.hpp"
#include "image/decoders/decoders.hpp"
#include "support/exiftool.hpp"
#include "metadata/xmp.hpp"
#include "support/fixtures.hpp"
#include "support/heic_fixtures.hpp"
#include "support/metadata_fixtures.hpp"

namespace {

using fixtures::Bytes;
namespace md = fixtures::metadata;

// A 24x16 photo stored turned (orientation 6), with EXIF (GPS, thumbnail), XMP (GPS) and IPTC.
Bytes camera_jpeg() {
  return md::jpeg_with_metadata(fixtures::jpeg(24, 16, 3), md::exif(true, 6, 24, 16), md::xmp(6, 24, 16), md::iptc());
}

// What the engine does with kept metadata: decode (turning the pixels), encode, read the
// source's blocks, rewrite them for the output and write them in.
Bytes carry(image::SourceFormat from, const Bytes& source, compression::OutputFormat to, bool keep_location,
            std::uint32_t& width, std::uint32_t& height) {
  auto img = image::decoders::decode(from, source);
  EXPECT_TRUE(img) << img.error();
  width = img->width;
  height = img->height;
  auto encoded = compression::encode(to, *img, 75);
  EXPECT_TRUE(encoded) << encoded.error();
  auto blocks = metadata::rewrite(metadata::read(from, source), {width, height, keep_location});
  return metadata::embed(to, std::move(*encoded), blocks);
}

const char* extension(compression::OutputFormat f) {
  switch (f) {
    case compression::OutputFormat::Jpeg: return ".jpg";
    case compression::OutputFormat::Png: return ".png";
    case compression::OutputFormat::WebP: return ".webp";
    case compression::OutputFormat::Avif: return ".avif";
  }
  return "";
}

}  // namespace

// Each policy that keeps metadata on each output format, read back by exiftool: camera and
// dates kept, orientation 1, dimensions the output's, no thumbnail, GPS only when asked for.
TEST(Metadata, KeptOnEveryOutputFormat) {
  fixtures::ScratchDir dir;
  const Bytes source = camera_jpeg();
  for (const auto format : {compression::OutputFormat::Jpeg, compression::OutputFormat::Png,
                            compression::OutputFormat::WebP, compression::OutputFormat::Avif}) {
    for (const bool keep_location : {false, true}) {
      SCOPED_TRACE(std::string(extension(format)) + (keep_location ? " keep all" : " without location"));
      std::uint32_t w = 0, h = 0;
      const Bytes out = carry(image::SourceFormat::Jpeg, source, format, keep_location, w, h);
      ASSERT_EQ(w, 16u);  // turned upright
      ASSERT_EQ(h, 24u);
      // Still an image of the right size for our own decoder.
      auto back = image::decoders::decode(*image::detect_format(out), out);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->width, 16u);
      EXPECT_EQ(back->height, 24u);

      const auto tags = exiftool::read(dir.write(std::string("out") + extension(format), out));
      EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
      EXPECT_FALSE(tags.contains("ExifTool:Error")) << tags.dump(1);
      EXPECT_EQ(tags.value("IFD0:Make", ""), md::kMake) << tags.dump(1);
      EXPECT_EQ(tags.value("IFD0:Model", ""), md::kModel);
      EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), md::kDateTaken);
      EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 16);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 24);
      EXPECT_FALSE(tags.contains("IFD1:ThumbnailOffset"));
      EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
      EXPECT_EQ(tags.value("XMP-dc:Creator", ""), md::kCreator);
      EXPECT_EQ(tags.value("XMP-tiff:Orientation", 0), 1);
      EXPECT_EQ(tags.value("XMP-exif:ExifImageWidth", 0), 16);
      EXPECT_EQ(tags.value("XMP-exif:ExifImageHeight", 0), 24);
      if (format == compression::OutputFormat::Jpeg) {
        EXPECT_EQ(tags.value("IPTC:City", ""), md::kCity);
      }
      if (keep_location) {
        EXPECT_TRUE(tags.contains("GPS:GPSLatitude"));
        EXPECT_TRUE(tags.contains("GPS:GPSLongitude"));
        EXPECT_TRUE(tags.contains("XMP-exif:GPSLatitude"));
        EXPECT_TRUE(tags.contains("XMP-exif:GPSLongitude"));
      } else {
        EXPECT_EQ(exiftool::gps_tags(tags), "");
      }
    }
  }
}

// Removed location leaves no trace in the bytes either: the GPS IFD and the thumbnail are
// zeroed, not just unlinked.
TEST(Metadata, RemovedLocationLeavesNoBytes) {
  const Bytes exif = md::exif(false, 6, 24, 16);
  metadata::Metadata in;
  in.exif = exif;
  bool had_location = false;
  const auto out = metadata::rewrite(in, {16, 24, false}, &had_location);
  EXPECT_TRUE(had_location);
  ASSERT_FALSE(out.exif.empty());
  // The latitude's first rational, 48/1, big-endian.
  const Bytes lat{0, 0, 0, 48, 0, 0, 0, 1};
  EXPECT_NE(std::search(exif.begin(), exif.end(), lat.begin(), lat.end()), exif.end());
  EXPECT_EQ(std::search(out.exif.begin(), out.exif.end(), lat.begin(), lat.end()), out.exif.end());
  EXPECT_LT(out.exif.size(), exif.size());  // the thumbnail at the end is cut off
}

// Blocks from each source format that carries them, written by exiftool (not by us) onto an
// image of that format, are carried into a JPEG.
TEST(Metadata, CarriedFromEachSourceFormat) {
  fixtures::ScratchDir dir;
  const std::string donor = dir.write("donor.jpg", camera_jpeg());
  const auto img = fixtures::gradient(24, 16, image::PixelLayout::Rgb8);
  struct Case {
    const char* name;
    image::SourceFormat format;
    Bytes base;
  };
  std::vector<Case> cases;
  cases.push_back({"source.png", image::SourceFormat::Png, *compression::encode(compression::OutputFormat::Png, img, 0)});
  cases.push_back({"source.webp", image::SourceFormat::WebP, *compression::encode(compression::OutputFormat::WebP, img, 0)});
  cases.push_back({"source.avif", image::SourceFormat::Avif, *compression::encode(compression::OutputFormat::Avif, img, 0)});
  {
    const std::string png = dir.write("base.png", cases[0].base);
    const std::string tif = (dir.path() / "base.tif").string();
    ASSERT_EQ(std::system(("convert '" + png + "' -compress none '" + tif + "'").c_str()), 0);
    cases.push_back({"source.tif", image::SourceFormat::Tiff, fixtures::read_file(tif)});
  }
  if (fixtures::can_make_heic()) cases.push_back({"source.heic", image::SourceFormat::Heif, *fixtures::heic({})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.base);
    const std::string cmd = "exiftool -q -q -overwrite_original -tagsFromFile '" + donor +
                            "' -exif:all -xmp:all -Orientation#=6 '" + path + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Bytes source = fixtures::read_file(path);
    const auto blocks = metadata::read(c.format, source);
    EXPECT_FALSE(blocks.exif.empty());
    EXPECT_FALSE(blocks.xmp.empty());

    std::uint32_t w = 0, h = 0;
    const Bytes out = carry(c.format, source, compression::OutputFormat::Jpeg, false, w, h);
    const auto tags = exiftool::read(dir.write(std::string(c.name) + ".jpg", out));
    EXPECT_EQ(tags.value("IFD0:Make", ""), md::kMake) << tags.dump(1);
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), md::kDateTaken);
    EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
    EXPECT_EQ(tags.value("XMP-dc:Creator", ""), md::kCreator);
    EXPECT_EQ(exiftool::gps_tags(tags), "");
  }
}

// The PNG source's own forms: a big-endian eXIf and a compressed iTXt.
TEST(Metadata, PngSourceBigEndianExifAndCompressedXmp) {
  const Bytes png = md::png_with_metadata(fixtures::png(24, 16, 2, 8), md::exif(false, 1, 24, 16), md::xmp(1, 24, 16), true);
  const auto blocks = metadata::read(image::SourceFormat::Png, png);
  ASSERT_GE(blocks.exif.size(), 8u);
  EXPECT_EQ(blocks.exif[0], 'M');
  EXPECT_EQ(blocks.xmp, md::xmp(1, 24, 16));
  fixtures::ScratchDir dir;
  std::uint32_t w = 0, h = 0;
  const Bytes out = carry(image::SourceFormat::Png, png, compression::OutputFormat::WebP, true, w, h);
  const auto tags = exiftool::read(dir.write("out.webp", out));
  EXPECT_EQ(tags.value("IFD0:Make", ""), md::kMake) << tags.dump(1);
  EXPECT_TRUE(tags.contains("GPS:GPSLatitude"));
  EXPECT_EQ(tags.value("XMP-exif:ExifImageWidth", 0), 24);
}

// A damaged block is dropped with a note (shown while informational lines are on); the
// other blocks and the image go on.
TEST(Metadata, DamagedBlocksAreDroppedWithANote) {
  const Bytes good = md::exif(true, 6, 24, 16);
  auto truncated = good;
  truncated.resize(20);
  auto bad_exif_pointer = good;
  bad_exif_pointer[8 + 2 + 12 * 4 + 8 + 3] = 0xF0;  // ExifIFD pointer far outside
  auto loop = good;
  loop[4] = 8;  // first IFD fine, but the EXIF IFD pointer names the first IFD itself
  loop[8 + 2 + 12 * 4 + 8] = 8;
  loop[8 + 2 + 12 * 4 + 9] = 0;
  struct Case {
    const char* name;
    Bytes exif;
    std::string xmp;
    bool exif_kept, xmp_kept;
  } cases[] = {
      {"truncated EXIF", truncated, md::xmp(6, 24, 16), false, true},
      {"EXIF IFD outside", bad_exif_pointer, md::xmp(6, 24, 16), false, true},
      {"IFD loop", loop, md::xmp(6, 24, 16), false, true},
      {"not TIFF", Bytes{'J', 'F', 'I', 'F', 0, 0, 0, 0, 0}, md::xmp(6, 24, 16), false, true},
      {"unclosed XMP", good, "<x:xmpmeta><rdf:RDF attr=\"open", true, false},
      {"unbalanced XMP", good,
       "<r xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"><exif:GPSLatitude>1</exif:Other></r>", true, false},
  };
  diagnostics::set_informational(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metadata::Metadata in;
    in.exif = c.exif;
    in.xmp = c.xmp;
    in.iptc = md::iptc();
    testing::internal::CaptureStderr();
    const auto out = metadata::rewrite(in, {24, 16, false});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.exif.empty(), !c.exif_kept);
    EXPECT_EQ(out.xmp.empty(), !c.xmp_kept);
    EXPECT_EQ(out.iptc, md::iptc());
    EXPECT_TRUE(err.starts_with(c.exif_kept ? "Note: XMP ignored: " : "Note: EXIF ignored: ")) << err;
  }
  // A JPEG whose APP1 claims more than the file holds still decodes, and nothing is read.
  Bytes jpeg = camera_jpeg();
  jpeg[4] = 0x7F;
  jpeg[5] = 0xFF;
  const auto blocks = metadata::read(image::SourceFormat::Jpeg, jpeg);
  EXPECT_TRUE(blocks.exif.empty());
}

// XMP properties are found by namespace, not by a fixed prefix, in both forms, and nothing
// else in the packet changes.
TEST(Metadata, XmpRewriteByNamespace) {
  const std::string in =
      "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" xmlns:t='http://ns.adobe.com/tiff/1.0/'"
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:o=\"urn:other\" e:GPSAltitude=\"12/1\" t:Orientation='8'"
      " o:GPSLatitude=\"kept\">"
      "<e:GPSDestLatitude rdf:parseType=\"Resource\"><o:x>1</o:x></e:GPSDestLatitude>"
      "<!-- <e:GPSLatitude>in a comment</e:GPSLatitude> -->"
      "<xmp:Thumbnails><rdf:Alt><rdf:li>data</rdf:li></rdf:Alt></xmp:Thumbnails>"
      "<t:ImageWidth>4000</t:ImageWidth><e:PixelXDimension/>"
      "</rdf:Description>";
  bool had_location = false;
  const auto out = metadata::xmp::rewrite(in, {640, 480, false}, &had_location);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(had_location);
  EXPECT_EQ(*out,
            "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" xmlns:t='http://ns.adobe.com/tiff/1.0/'"
            " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:o=\"urn:other\" t:Orientation='1'"
            " o:GPSLatitude=\"kept\">"
            "<!-- <e:GPSLatitude>in a comment</e:GPSLatitude> -->"
            "<t:ImageWidth>640</t:ImageWidth><e:PixelXDimension/>"
            "</rdf:Description>");
  // Editing room before the trailer is dropped.
  const auto padded = metadata::xmp::rewrite("<?xpacket begin=\"\"?><x/>" + std::string(2048, ' ') + "\n<?xpacket end=\"w\"?>", {1, 1, false});
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, "<?xpacket begin=\"\"?><x/>\n<?xpacket end=\"w\"?>");
}
