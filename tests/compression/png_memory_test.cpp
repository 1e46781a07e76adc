// The lossless PNG path on a tiny file that declares a huge picture: it finishes, and its
// working set stays a small multiple of the raster however many cores there are.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "compression/png/png.hpp"
#include "image/decoders/decoders.hpp"

namespace {

// 53 bytes from the engine fuzzer: a 16397x4100 logical screen (67 megapixels) around one
// 1024x1024 frame of four data bytes, transparent index 0.
const std::vector<std::uint8_t> kHugeScreenGif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0d, 0x40, 0x04, 0x10, 0xf0, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
    0x00, 0x02, 0x04, 0x8c, 0x0d, 0xa7, 0x57, 0x00, 0x3b, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(PngMemory, HugeDeclaredScreenEncodesWithinABoundedWorkingSet) {
  const long before_kb = resident_kb();
  const pid_t pid = fork();
  if (pid == 0) {
    auto img = image::decoders::decode_gif_first_frame(kHugeScreenGif);
    if (!img || img->width != 16397 || img->height != 4100) _exit(2);
    const auto png = compression::png::compress_lossless(*img, 20);
    if (!png) _exit(3);
    // A whole PNG of the screen's size.
    if (png->size() < 33 || be32(*png, 16) != 16397 || be32(*png, 20) != 4100) _exit(4);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
#if !defined(__SANITIZE_ADDRESS__)
  // The decoded raster, the optimiser's reduced forms, and one trial at a time (its filtered
  // rows and their stream), the input's own rows last: about five rasters. Trials side by
  // side, one per core, go past this on any machine with two cores or more.
  const long raster_kb = 16397L * 4100 * 4 / 1024;
  EXPECT_LE(usage.ru_maxrss, before_kb + 6 * raster_kb);
#endif
}

}  // namespace
