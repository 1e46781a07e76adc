// Malformed input of every format ends in an error text or a whole image: never a crash,
// a partial raster or an allocation beyond the decoders' limit. Covers truncated,
// bit-flipped and oversized-dimension variants of each fixture, small files that declare
// huge images, and the inputs the fuzzers found (data/hostile/).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "decoder_checks.hpp"
#include "exr_writer.hpp"
#include "image/decoders/bytes.hpp"

namespace {

using fixtures::Bytes;
using namespace decoder_checks;
namespace fs = std::filesystem;

// Collects the regular files at every depth below `dir`. A missing directory gives an empty list
// instead of an exception; the tests then fail on their ASSERT_FALSE(files.empty()), so absent
// fixtures cannot pass as success.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  // Directory iteration has no specified order, and the bit-flip test draws from one generator
  // across all files. Without the sort, the same seed would damage the files differently from one
  // machine to another.
  std::sort(out.begin(), out.end());
  return out;
}

// An image that comes back must be whole; an error must say something.
::testing::AssertionResult sound(const Result<image::DecodedImage>& r) {
  if (!r) {
    if (r.error().empty()) return ::testing::AssertionFailure() << "empty error text";
    return ::testing::AssertionSuccess();
  }
  if (r->width == 0 || r->height == 0) return ::testing::AssertionFailure() << "image without pixels";
  if (r->data.size() != r->pixel_count() * image::bytes_per_pixel(r->layout)) {
    return ::testing::AssertionFailure() << "raster size does not match " << r->width << "x" << r->height;
  }
  return ::testing::AssertionSuccess();
}

// Keeps the parent directory in the failure text, as in "bmp/rle8.bmp", since the directory tells
// which format the file belongs to.
std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

TEST(HostileInput, TruncatedFixturesFailOrStayWhole) {
  const auto files = files_under(data("decoders"));
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const Bytes full = fixtures::read_file(f);
    // Tries about 48 evenly spaced prefixes, starting with the empty input. A file of 1000 bytes
    // is cut every 20 bytes, from 0 to 980. The step is held at 1 or more because a file shorter
    // than 48 bytes would otherwise give a step of 0 and loop forever.
    for (std::size_t n = 0; n < full.size(); n += std::max<std::size_t>(1, full.size() / 48)) {
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_TRUE(sound(decode_any(cut))) << name_of(f) << " cut to " << n;
    }
    // Half the file always loses pixel data.
    const Bytes half(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
    EXPECT_FALSE(decode_any(half)) << name_of(f) << " cut in half decoded";
  }
}

TEST(HostileInput, BitFlippedFixturesFailOrStayWhole) {
  // The standard fixes the output of mt19937 for a given seed, so a failing file and round can be
  // reproduced. Adding or removing a fixture shifts the draws for the files sorted after it.
  std::mt19937 rng(20261215);
  const auto files = files_under(data("decoders"));
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const Bytes full = fixtures::read_file(f);
    for (int round = 0; round < 64; ++round) {
      // Each round starts from the intact file, so damage does not pile up and a failure depends
      // on this round's one to four flips alone.
      Bytes b = full;
      // Rounds 0, 1, 2, 3 make 1, 2, 3, 4 flips and then the cycle repeats. A single flip always
      // lands in the first 160 bytes; with two, the second may land anywhere.
      const int flips = 1 + round % 4;
      for (int k = 0; k < flips; ++k) {
        // Headers are where most of the structure is: aim half the flips at the first 160 bytes.
        const std::size_t span = (k % 2 == 0) ? std::min<std::size_t>(b.size(), 160) : b.size();
        b[rng() % span] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      EXPECT_TRUE(sound(decode_any(b))) << name_of(f) << " flip round " << round;
    }
  }
}

// Overwrites four bytes in place, lowest first: 60000 (0xEA60) becomes 60 EA 00 00. It does not
// grow the buffer, so `at` + 4 must not exceed its size.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The same for big-endian fields, as in QOI and farbfeld: 20000 becomes 00 00 4E 20.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A string literal passed here is converted up to its first NUL, so content with embedded zero
// bytes has to go through lit().
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
template <std::size_t N>
Bytes lit(const char (&s)[N]) {
  // N counts the literal's closing NUL, which is dropped, while zeros inside it are kept:
  // "RIFF\0\0\0\0WEBPVP8L" gives 16 bytes.
  return Bytes(s, s + N - 1);
}

// Replaces the header of a text-headed format up to and including `through`.
Bytes reheader(const Bytes& file, const std::string& through, const std::string& header) {
  const std::string s(file.begin(), file.end());
  // The first occurrence counts, and `through` must be present in the fixture. Everything after
  // it, the pixel data, is carried over unchanged behind the new header.
  const std::size_t at = s.find(through);
  Bytes out = text(header);
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at + through.size()), file.end());
  return out;
}

// A whole image is a failure here too, unlike in the tests above. Not every patched size exceeds
// the allocation limit: 20000 x 2000 QOI pixels at four bytes each are 160000000 bytes, which
// would fit, so the refusal there has to come from something other than the raster's size.
TEST(HostileInput, OversizedDimensionsAreRefused) {
  struct Patch {
    const char* file;
    std::function<void(Bytes&)> apply;
  };
  // The offsets are where each format keeps its dimensions: BMP 18 and 22, DDS 12 (height) and 16
  // (width), QOI 4 and 8, farbfeld 8 and 12. For ICO, offset 18 holds the position of the first
  // image, whose width follows 4 bytes in. The farbfeld size 0x10000 x 0x10000 is 2^32 pixels,
  // which wraps to 0 in 32-bit arithmetic.
  const std::vector<Patch> patches = {
      {"bmp/rgb24_v3.bmp", [](Bytes& b) { put_le32(b, 18, 0x7FFFFFFF); }},
      {"bmp/rgb24_v3.bmp", [](Bytes& b) { put_le32(b, 22, 0x80000000); }},  // most negative height
      {"bmp/rle8.bmp", [](Bytes& b) { put_le32(b, 18, 60000), put_le32(b, 22, 60000); }},
      {"ico/pal4_mask.ico", [](Bytes& b) { put_le32(b, image::decoders::bytes::le32(b.data() + 18) + 4, 0x40000000); }},
      {"dds/rgba_dxt5.dds", [](Bytes& b) { put_le32(b, 12, 0xFFFFFFFF), put_le32(b, 16, 0xFFFFFFFF); }},
      {"dds/rgb_none.dds", [](Bytes& b) { put_le32(b, 16, 100000); }},
      {"qoi/rgba.qoi", [](Bytes& b) { put_be32(b, 4, 0xFFFFFFFF), put_be32(b, 8, 0xFFFFFFFF); }},
      {"qoi/rgb.qoi", [](Bytes& b) { put_be32(b, 4, 20000), put_be32(b, 8, 2000); }},
      {"farbfeld/rgba.ff", [](Bytes& b) { put_be32(b, 8, 0x10000), put_be32(b, 12, 0x10000); }},
      {"farbfeld/rgba.ff", [](Bytes& b) { put_be32(b, 8, 3000); }},
      {"pnm/p6.ppm", [](Bytes& b) { b = reheader(b, "255\n", "P6\n4294967295 4294967295\n255\n"); }},
      {"pnm/p5.pgm", [](Bytes& b) { b = reheader(b, "255\n", "P5\n30000 10000\n255\n"); }},
      {"pnm/p3.ppm", [](Bytes& b) { b = reheader(b, "255\n", "P3\n10000 10000\n255\n"); }},
      {"pnm/p7_rgba.pam", [](Bytes& b) {
         b = reheader(b, "ENDHDR\n", "P7\nWIDTH 99999\nHEIGHT 99999\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
       }},
      {"hdr/rle.hdr", [](Bytes& b) { b = reheader(b, "+X 16\n", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 99999 +X 99999\n"); }},
      {"hdr/rle.hdr", [](Bytes& b) { b = reheader(b, "+X 16\n", "#?RADIANCE\n\n-Y 8000 +X 4000\n"); }},
  };
  for (const auto& p : patches) {
    Bytes b = fixtures::read_file(data(std::string("decoders/") + p.file));
    p.apply(b);
    const auto r = decode_any(b);
    EXPECT_FALSE(r) << p.file << " decoded as " << (r ? std::to_string(r->width) + "x" + std::to_string(r->height) : "");
  }
}

// Rewrites the data window attribute of an OpenEXR header to a square of `side` pixels.
Bytes grow_exr_window(Bytes e, std::int32_t side) {
  const std::string s(e.begin(), e.end());
  // The length is given explicitly because the name and the type each end in a NUL: 10 + 1 + 5 + 1
  // = 17 bytes. Without it the search string would stop after "dataWindow".
  const std::size_t at = s.find(std::string("dataWindow\0box2i\0", 17));
  if (at == std::string::npos) return e;
  const std::size_t box = at + 17 + 4;  // past the size field
  // The box holds xMin, yMin, xMax, yMax as 32-bit values, and the maxima are inclusive, so a side
  // of 6000 is stored as 5999. Only the maxima change; the window is a square of `side` as long as
  // its minimum is (0, 0).
  put_le32(e, box + 8, static_cast<std::uint32_t>(side - 1));
  put_le32(e, box + 12, static_cast<std::uint32_t>(side - 1));
  return e;
}

// Small files that declare huge images.
Bytes bmp_rle8(std::uint32_t w, std::uint32_t h, const Bytes& rle) {
  // File header, info header and a palette of 256 four-byte entries make 1078 bytes, which is also
  // the pixel data offset stored at 10.
  Bytes b(14 + 40 + 1024, 0);
  b[0] = 'B', b[1] = 'M';
  put_le32(b, 10, static_cast<std::uint32_t>(b.size()));
  put_le32(b, 14, 40);
  put_le32(b, 18, w);
  put_le32(b, 22, h);
  b[26] = 1, b[28] = 8;
  put_le32(b, 30, 1);  // RLE8
  b.insert(b.end(), rle.begin(), rle.end());
  return b;
}

// Builds a little-endian 8-bit greyscale TIFF whose rows all lie in a single strip, so the strip's
// few bytes stand for the entire declared image.
Bytes tiff_strip(std::uint32_t w, std::uint32_t h, std::uint16_t compression, const Bytes& strip) {
  struct Tag {
    std::uint16_t id, type;
    std::uint32_t value;
  };
  // TIFF wants the entries in ascending tag order. The 0 for tag 273, the strip offset, is
  // replaced when the entries are written.
  const std::vector<Tag> tags = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
                                 {273, 4, 0}, {277, 3, 1}, {278, 4, h}, {279, 4, static_cast<std::uint32_t>(strip.size())}};
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Header, entry count, entries and the next-directory field come before the strip: 8 + 2 + 9 *
  // 12 + 4 = 122.
  const std::uint32_t data_at = 8 + 2 + static_cast<std::uint32_t>(tags.size()) * 12 + 4;
  b.push_back(static_cast<std::uint8_t>(tags.size()));
  b.push_back(0);
  for (const auto& t : tags) {
    const std::size_t at = b.size();
    b.resize(at + 12, 0);
    b[at] = static_cast<std::uint8_t>(t.id), b[at + 1] = static_cast<std::uint8_t>(t.id >> 8);
    b[at + 2] = static_cast<std::uint8_t>(t.type);
    put_le32(b, at + 4, 1);
    // In little-endian order a SHORT occupies the first two bytes of the value field, so one
    // 32-bit write serves both SHORT and LONG entries.
    put_le32(b, at + 8, t.id == 273 ? data_at : t.value);
  }
  b.resize(b.size() + 4, 0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

Bytes webp_lossless_header(std::uint32_t w, std::uint32_t h) {
  Bytes b = lit("RIFF\0\0\0\0WEBPVP8L");
  Bytes chunk = {0x2F, 0, 0, 0, 0};
  // Both dimensions are stored minus one in 14 bits each, so `w` and `h` must lie between 1 and
  // 16384. Larger values would spill into the neighbouring bits.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
  for (int i = 0; i < 4; ++i) chunk[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  chunk.resize(40, 0x55);
  b.resize(b.size() + 4);
  put_le32(b, b.size() - 4, static_cast<std::uint32_t>(chunk.size()));
  b.insert(b.end(), chunk.begin(), chunk.end());
  // Written last because it needs the final length: 16 + 4 + 40 = 60 bytes in all, so the RIFF
  // size is 52.
  put_le32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

// Several formats appear with one size beyond the limit and one that would fit. A 60000 x 60000
// grey TIFF needs 3600000000 bytes, while 11000 x 11000 needs 121000000. The first kind can be
// refused from the header; the second has to fail on its missing data.
std::vector<std::pair<std::string, Bytes>> bombs() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.push_back({"bmp rle8 60000x60000", bmp_rle8(60000, 60000, {0, 1})});
  out.push_back({"bmp rle8 10000x10000 without end", bmp_rle8(10000, 10000, {255, 7, 255, 7, 0, 0})});
  Bytes deflated = {0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0x00, 0x00};  // a deflate stream cut short
  out.push_back({"tiff 60000x60000 deflate", tiff_strip(60000, 60000, 8, deflated)});
  out.push_back({"tiff 11000x11000 deflate", tiff_strip(11000, 11000, 8, deflated)});
  out.push_back({"tiff 20000x20000 uncompressed", tiff_strip(20000, 20000, 1, Bytes(64, 7))});
  out.push_back({"webp lossless 16383x16383", webp_lossless_header(16383, 16383)});
  out.push_back({"webp lossless 7000x7000", webp_lossless_header(7000, 7000)});
  {
    Bytes q = text("qoif");
    q.resize(14);
    put_be32(q, 4, 16000), put_be32(q, 8, 8000);
    q[12] = 4;
    // 1000 runs cover 62000 of the 128000000 declared pixels, so the stream ends long before the
    // raster is full.
    for (int i = 0; i < 1000; ++i) q.push_back(0xFD);  // runs of 62
    out.push_back({"qoi 16000x8000 of runs", q});
  }
  // The last four bytes open a run-length coded scan line: the marker 2, 2 and the width 0x1770 =
  // 6000. It agrees with the header, but no scan line data follows.
  out.push_back({"hdr 6000x6000", lit("#?RADIANCE\n\n-Y 6000 +X 6000\n\x02\x02\x17\x70")});
  out.push_back({"pnm ascii 10000x10000", text("P2 10000 10000 255 1 2 3 4")});
  {
    Bytes d(128, 0);
    d[0] = 'D', d[1] = 'D', d[2] = 'S', d[3] = ' ';
    put_le32(d, 4, 124);
    put_le32(d, 12, 16384), put_le32(d, 16, 16384);
    put_le32(d, 76, 32), put_le32(d, 80, 4);
    d[84] = 'D', d[85] = 'X', d[86] = 'T', d[87] = '1';
    // DXT1 takes 8 bytes per 4 x 4 block, so this size needs 134217728 bytes of blocks; 100 are
    // present.
    d.resize(228, 0x11);
    out.push_back({"dds dxt1 16384x16384", d});
  }
  {
    exr_writer::Recipe s;
    s.width = 64;
    s.height = 64;
    s.channels = {{"R"}, {"G"}, {"B"}};
    // One valid file serves both cases: grow_exr_window takes its argument by value, so `e` keeps
    // its original window.
    Bytes e = exr_writer::write(s);
    out.push_back({"exr window grown to 2^20 square", grow_exr_window(e, 1 << 20)});
    out.push_back({"exr window grown to 6000 square", grow_exr_window(e, 6000)});
  }
  return out;
}

// Decodes in a child process and reports whether it ended in an error text, and the
// child's peak resident memory.
struct Outcome {
  bool clean_error = false;
  bool whole_image = false;
  long peak_kb = 0;
  int status = 0;
};

Outcome decode_in_child(const Bytes& b) {
  // Peak resident memory only ever rises within a process, so each input needs a process of its
  // own to be measured. A crash then also ends just the child, and the remaining inputs still run.
  const pid_t pid = fork();
  if (pid == 0) {
    const auto r = decode_any(b);
    // Exit codes: 0 for an error with text, 1 for a whole image, 3 for an empty error, 4 for an
    // unsound image. _exit skips the exit handlers and stdio buffers inherited from the parent,
    // which would otherwise run or be flushed twice.
    _exit(!r ? (r.error().empty() ? 3 : 0) : (sound(r) ? 1 : 4));
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome o;
  o.status = status;
  // A child killed by a signal has no exit code, so both flags stay false and the raw status goes
  // into the failure text. An empty error shows there as 768, which is 3 << 8.
  o.clean_error = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.whole_image = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  o.peak_kb = usage.ru_maxrss;
  return o;
}

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The first two fields are total and resident size in pages; 100 resident pages of 4096 bytes
  // are 400 KB. If the file cannot be read the values stay 0, which only tightens the bound.
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The limit covers the raster and the decoder's buffers; allow for the process itself
// and, in sanitizer builds, for the sanitizer's own bookkeeping.
long memory_bound_kb() {
  long slack = 96 * 1024;
#if defined(__SANITIZE_ADDRESS__)
  slack += 768 * 1024;
#endif
  // The parent's current size is included because a forked child starts out with the parent's
  // pages. All terms are in kilobytes, the unit Linux uses for ru_maxrss.
  return resident_kb() + static_cast<long>(image::kAllocationLimit / 1024) + slack;
}

TEST(HostileInput, DecompressionBombsEndInErrorsWithinTheMemoryLimit) {
  const long bound = memory_bound_kb();
  for (const auto& [name, bytes] : bombs()) {
    const Outcome o = decode_in_child(bytes);
    EXPECT_TRUE(o.clean_error) << name << " (status " << o.status << ")";
    EXPECT_LE(o.peak_kb, bound) << name;
  }
}

TEST(HostileInput, FuzzerFindingsStaySound) {
  const long bound = memory_bound_kb();
  const auto files = files_under(data("hostile"));
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const Outcome o = decode_in_child(fixtures::read_file(f));
    // Either outcome will do, since a damaged file may still hold a complete image. A signal, an
    // empty error text or a raster of the wrong size fails.
    EXPECT_TRUE(o.clean_error || o.whole_image) << name_of(f) << " (status " << o.status << ")";
    EXPECT_LE(o.peak_kb, bound) << name_of(f);
  }
}

}  // namespace
