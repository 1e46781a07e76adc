// Memory admission with real files: the working set estimated from each format's header
// covers what decoding really holds, a bomb's declared size counts in full, a batch run
// through the scheduler never has more estimated bytes running at once than the budget, and
// pictures are admitted against that same budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <future>
#include <optional>
#include <thread>

#include "compression/avif.hpp"
#include "compression/webp.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "pipeline/schedule.hpp"
#include "runtime/async_runtime.hpp"
#include "support/fixtures.hpp"
#include "support/gif_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
constexpr std::uint64_t kMiB = 1024 * 1024;

Bytes must(Result<Bytes> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// A PNG whose header declares width x height over a few bytes of data.
Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = fixtures::png(8, 8, 2, 8);
  // IHDR's width and height at 16..23, its CRC over type and data at 29..32.
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const uLong crc = ::crc32(0, b.data() + 12, 17);
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return b;
}

// A JPEG whose frame header declares width x height.
Bytes jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  Bytes b = fixtures::jpeg(16, 16, 3);
  for (std::size_t i = 2; i + 8 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      b[i + 5] = static_cast<std::uint8_t>(height >> 8);
      b[i + 6] = static_cast<std::uint8_t>(height);
      b[i + 7] = static_cast<std::uint8_t>(width >> 8);
      b[i + 8] = static_cast<std::uint8_t>(width);
      return b;
    }
  }
  throw std::runtime_error("no SOF0 in the fixture");
}

Bytes animation(std::uint16_t width, std::uint16_t height) {
  gif_fixtures::GifSpec gif;
  gif.width = width;
  gif.height = height;
  gif.loop_count = 0;
  for (std::uint8_t k = 0; k < 3; ++k) gif.frames.push_back(gif_fixtures::solid(0, 0, width, height, k % 2));
  return gif_fixtures::encode(gif);
}

struct Estimated {
  const char* name;
  Bytes bytes;
  std::uint8_t level;
  std::optional<std::string> format;
};

TEST(Admission, EstimatesFromRealHeadersCoverWhatDecodingHolds) {
  const auto rgba = fixtures::gradient(320, 240, image::PixelLayout::Rgba8);
  const std::vector<Estimated> cases = {
      {"JPEG photo", fixtures::jpeg(640, 480, 3), 75, std::nullopt},
      {"JPEG to AVIF", fixtures::jpeg(640, 480, 3), 0, "avif"},
      {"PNG, palette level", fixtures::png(640, 480, 6, 8), 75, std::nullopt},
      {"PNG, lossless level", fixtures::png(640, 480, 6, 8), 20, std::nullopt},
      {"16-bit PNG", fixtures::png(300, 200, 2, 16), 75, std::nullopt},
      {"WebP", must(compression::webp::compress(rgba, 75)), 75, std::nullopt},
      {"AVIF", must(compression::avif::compress(fixtures::gradient(96, 64, image::PixelLayout::Rgba8), 60)), 75,
       std::nullopt},
      {"animated GIF", animation(200, 150), 75, std::nullopt},
      {"GIF to PNG", animation(200, 150), 75, "png"},
      {"TIFF", fixtures::read_file(fs::path(PIXMINT_TEST_DATA).parent_path().parent_path() / "image/data/decoders/tiff/cmyk8.tif"),
       75, std::nullopt},
  };
  fixtures::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("input", c.bytes);
    const auto format = image::detect_format(c.bytes);
    ASSERT_TRUE(format.has_value());
    const auto decoded = image::decoders::decode(*format, c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const std::uint64_t raster = decoded->data.size();
    const std::uint64_t estimate = pipeline::estimate_working_set(path, c.level, c.format);
    // The source and the raster at least; an encoder's copies and buffers at most a few dozen
    // rasters and the fixed buffers beside them.
    EXPECT_GE(estimate, raster + c.bytes.size()) << "raster " << raster;
    EXPECT_LE(estimate, 48 * kMiB + raster * 30 + c.bytes.size() * 2) << "raster " << raster;
  }
}

TEST(Admission, ABombIsEstimatedByTheSizeItDeclares) {
  const std::vector<Estimated> bombs = {
      {"PNG of 40000 x 40000", png_declaring(40000, 40000), 75, std::nullopt},
      {"JPEG of 60000 x 60000", jpeg_declaring(60000, 60000), 75, std::nullopt},
  };
  fixtures::ScratchDir dir;
  for (const auto& c : bombs) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("bomb", c.bytes);
    // Three bytes a pixel at least: far past any budget, so it runs alone.
    const std::uint64_t declared = c.name[0] == 'P' ? 40000ull * 40000 : 60000ull * 60000;
    EXPECT_GE(pipeline::estimate_working_set(path, c.level, c.format), declared * 3);
  }
}

// A batch of mixed real files through the scheduler, the runtime's load watched while it runs.
struct Watched {
  std::size_t most_running = 0;
  std::uint64_t worst_cost_beside_others = 0;  // summed cost while two or more ran
  std::size_t failed = 0;
};

Watched run_batch(const std::vector<std::string>& paths, runtime::AdmissionLimits limits) {
  runtime::AsyncRuntime rt(2, limits);
  Watched w;
  std::mutex m;
  std::condition_variable cv;
  std::size_t done = 0;
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) {
      const auto load = rt.load();
      w.most_running = std::max(w.most_running, load.running);
      if (load.running >= 2) w.worst_cost_beside_others = std::max(w.worst_cost_beside_others, load.running_cost);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (const auto& path : paths) {
    pipeline::schedule_compression(rt, {path, 75, std::nullopt, {}}, [&](Result<CompressionResult> r) {
      std::lock_guard lock(m);
      if (!r) ++w.failed;
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::minutes(5), [&] { return done == paths.size(); });
  }
  stop = true;
  watcher.join();
  return w;
}

TEST(Admission, AManyFileBatchNeverRunsMoreThanTheBudget) {
  fixtures::ScratchDir dir;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> estimates;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i);
    switch (i % 3) {
      case 0: paths.push_back(dir.write(name + ".jpg", fixtures::noisy_jpeg(640, 480, i + 1))); break;
      case 1: paths.push_back(dir.write(name + ".png", fixtures::png(480 + 8 * i, 320, 6, 8))); break;
      default: paths.push_back(dir.write(name + ".jpg", fixtures::jpeg(800, 600, 3))); break;
    }
    estimates.push_back(pipeline::estimate_working_set(paths.back(), 75, std::nullopt));
  }
  const std::uint64_t largest = *std::max_element(estimates.begin(), estimates.end());
  const std::uint64_t smallest = *std::min_element(estimates.begin(), estimates.end());

  // Room for some pairs but not for two of the largest: which files may run together depends
  // on their estimates.
  const std::uint64_t budget = smallest + largest - 1;
  ASSERT_LT(smallest, largest) << "the files must differ in size";
  const Watched roomy = run_batch(paths, {budget, 2});
  EXPECT_EQ(roomy.failed, 0u);
  EXPECT_EQ(roomy.most_running, 2u) << "two files never ran together";
  EXPECT_LE(roomy.worst_cost_beside_others, budget);

  // A budget below every file: one at a time.
  const Watched tight = run_batch(paths, {smallest - 1, 2});
  EXPECT_EQ(tight.failed, 0u);
  EXPECT_EQ(tight.most_running, 1u);
}

// Card pictures and compressions are admitted against one budget: with room for only one big
// job, a card picture asked for while a compression runs waits for it; with room for both, it
// runs beside it.
TEST(Admission, CardPicturesWaitForCompressionsWhenTheBudgetHoldsOne) {
  fixtures::ScratchDir dir;
  const std::string photo = dir.write("photo.png", fixtures::png(1800, 1200, 6, 8));
  const std::string other = dir.write("other.png", fixtures::png(1600, 1200, 6, 8));
  const std::uint64_t compression = pipeline::estimate_working_set(photo, 75, std::nullopt);
  const std::uint64_t picture = pipeline::estimate_picture_working_set(other, pipeline::Picture::Card, 300);
  ASSERT_GT(picture, 8 * kMiB) << "a picture of a big PNG costs its raster";

  for (const bool room_for_both : {false, true}) {
    SCOPED_TRACE(room_for_both ? "room for both" : "room for one");
    runtime::AsyncRuntime rt(2, {room_for_both ? compression + picture : std::max(compression, picture), 2});
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> most_running{0};
    std::thread watcher([&] {
      while (!stop) {
        most_running = std::max(most_running.load(), rt.load().running);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    std::promise<bool> compressed, pictured;
    pipeline::schedule_compression(rt, {photo, 75, std::nullopt, {}},
                                   [&](Result<CompressionResult> r) { compressed.set_value(r.has_value()); });
    while (rt.load().admitted == 0) std::this_thread::yield();
    pipeline::schedule_card_picture(rt, other, 300, [&](Result<Bytes> r) { pictured.set_value(r.has_value()); });
    const auto picture_waits = rt.load().waiting;
    EXPECT_TRUE(pictured.get_future().get());
    EXPECT_TRUE(compressed.get_future().get());
    stop = true;
    watcher.join();
    EXPECT_EQ(rt.load().admitted, 2u) << "each went through the admission";
    if (room_for_both) {
      EXPECT_EQ(most_running.load(), 2u);
    } else {
      EXPECT_EQ(picture_waits, 1u);
      EXPECT_EQ(most_running.load(), 1u) << "the picture ran beside the compression";
    }
  }
}

}  // namespace
