#include "pipeline/schedule.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "compression/output_format.hpp"
#include "image/format.hpp"
#include "image/probe.hpp"
#include "pipeline/image_processor.hpp"

namespace pipeline {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Buffers every compression holds whatever its size (codec state, tables, the reply).
constexpr std::uint64_t kFixedCost = 8 * kMiB;

// Working bytes per pixel of each encoder beyond the decoded raster, from peak RSS over
// 8- and 24-megapixel photos (bench/batch_memory.sh measures the whole batch): the
// converted copy, the encoder's own planes and buffers, and the output.
struct EncoderCost {
  std::uint32_t jpeg = 10;
  std::uint32_t png_lossless = 26;
  std::uint32_t png_palette = 14;
  std::uint32_t webp = 14;
  std::uint32_t avif = 60;
  std::uint32_t gif_per_frame = 2;  // per pixel of the screen, per frame: frames held as indices
} constexpr kCost;

std::uint32_t encoder_bytes_per_pixel(compression::OutputFormat format, std::uint8_t level) {
  switch (format) {
    case compression::OutputFormat::Jpeg: return kCost.jpeg;
    case compression::OutputFormat::Png: return level <= 50 ? kCost.png_lossless : kCost.png_palette;
    case compression::OutputFormat::WebP: return kCost.webp;
    case compression::OutputFormat::Avif: return kCost.avif;
  }
  return kCost.avif;
}

// Reads up to limit bytes from the start of the file.
std::vector<std::uint8_t> read_head(int fd, std::size_t limit) {
  std::vector<std::uint8_t> head(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, head.data() + got, limit - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

}  // namespace

std::uint64_t estimate_working_set(const std::string& path, std::uint8_t level,
                                   const std::optional<std::string>& format) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFixedCost;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > ImageProcessor::kMaxFileSize) {
    ::close(fd);
    return kFixedCost;  // refused before anything large exists
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool animated = !format;
  auto head = read_head(fd, image::kProbeBytes);
  auto detected = image::detect_format(head);
  if (detected && *detected == image::SourceFormat::Gif && animated && size > head.size()) {
    head = read_head(fd, static_cast<std::size_t>(size));
  }
  ::close(fd);
  // Unknown layout: assume the file holds a tenth of its raster.
  const std::uint64_t fallback = kFixedCost + size * 2 + size * 10 * 4;
  if (!detected) return kFixedCost + size;
  auto info = image::probe(*detected, head);
  if (!info) return fallback;
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;

  if (*detected == image::SourceFormat::Gif && animated) {
    const std::uint64_t frames = std::max<std::uint32_t>(image::gif_frame_count(head).value_or(1), 1);
    return kFixedCost + size * 2 + pixels * frames * kCost.gif_per_frame;
  }
  // A word no encoder takes is refused after decoding; until then it costs the most.
  const compression::OutputFormat output =
      format ? compression::parse_format_word(*format).value_or(compression::OutputFormat::Avif)
             : ImageProcessor::default_format(*detected);
  return kFixedCost + size * 2 + pixels * (info->bytes_per_pixel + encoder_bytes_per_pixel(output, level));
}

void schedule_compression(runtime::AsyncRuntime& rt, CompressionRequest request,
                          std::function<void(Result<CompressionResult>)> done) {
  runtime::Admission admission{estimate_working_set(request.path, request.level, request.format),
                               std::move(request.key)};
  rt.spawn_blocking<Result<CompressionResult>>(
      [path = std::move(request.path), level = request.level, format = std::move(request.format)] {
        return ImageProcessor::process(path, level, format);
      },
      [done = std::move(done)](Result<Result<CompressionResult>> joined) {
        if (!joined) return done(fail(joined.error()));
        done(std::move(*joined));
      },
      std::move(admission));
}

}  // namespace pipeline
