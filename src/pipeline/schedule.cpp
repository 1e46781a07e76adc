#include "pipeline/schedule.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <variant>
#include <vector>

#include "common/file_io.hpp"
#include "compression/output_format.hpp"
#include "image/format.hpp"
#include "image/decoders/decoders.hpp"
#include "image/probe.hpp"
#include "image/resize.hpp"
#include "pipeline/icon.hpp"
#include "pipeline/image_processor.hpp"

namespace pipeline {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Buffers every compression holds whatever its size (codec state, tables, the reply).
constexpr std::uint64_t kFixedCost = 8 * kMiB;
// An animated GIF's frames being read, remapped and written, beyond one frame each, and the
// leading frames its first reading keeps.
constexpr std::uint64_t kGifChunks = 32 * kMiB;

// Working bytes per pixel of each encoder beyond the decoded raster, from peak RSS over
// 8- and 24-megapixel photos (bench/batch_memory.sh measures the whole batch): the
// converted copy, the encoder's own planes and buffers, and the output.
struct EncoderCost {
  std::uint32_t jpeg = 10;
  std::uint32_t png_lossless = 26;
  std::uint32_t png_palette = 14;
  std::uint32_t webp = 14;
  // libaom at speed 5: its cost per pixel falls as frames grow. Peak RSS converting photos
  // from PNG sources at level 75, raster and source file included: 45 MiB at 0.4
  // megapixels, 125 at 1.8, 351 at 6, 1028 at 24 (1000 from a JPEG). Hence 36 a pixel, 18
  // more for each of the first 6 megapixels, and a fixed part (avif_fixed_mib): 7 to 40 %
  // above those. The alpha plane's encoder, at work at the same time, takes about 32 more
  // (a 2.3-megapixel drawing with transparency: 213 MiB peak, 242 estimated).
  std::uint32_t avif = 36;
  std::uint32_t avif_small = 18;
  std::uint64_t avif_small_pixels = 6'000'000;
  std::uint64_t avif_fixed_mib = 32;
  std::uint32_t avif_alpha = 32;
  // Per pixel of the screen, whatever the number of frames: frames are read a few at a time,
  // and each remapping worker (at most 4) holds the quantiser's float copy and maps of one.
  std::uint32_t gif = 100;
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

// Rasters of four or eight bytes a pixel are RGBA: they may give AVIF an alpha plane.
bool may_have_alpha(std::uint32_t bytes_per_pixel) { return bytes_per_pixel == 4 || bytes_per_pixel == 8; }

// What the start of a file says about it: its size, and its format and header when known.
struct Head {
  std::uint64_t size = 0;
  std::optional<image::SourceFormat> format;
  std::optional<image::ImageInfo> info;
};

Head head_of(std::span<const std::uint8_t> bytes, std::uint64_t size) {
  Head head{size, std::nullopt, std::nullopt};
  if (auto detected = image::detect_format(bytes)) {
    head.format = *detected;
    head.info = image::probe(*detected, bytes.first(std::min<std::size_t>(bytes.size(), image::kProbeBytes)));
  }
  return head;
}

// Nothing when the file cannot be opened, is no regular file or is above limit: it is
// refused before anything large exists.
std::optional<Head> read_header(const std::string& path, std::uint64_t limit) {
  const file_io::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  // A read that fails leaves what came before it: the estimate makes do with less.
  auto bytes = file_io::read_head(fd.get(), image::kProbeBytes).value_or(std::vector<std::uint8_t>{});
  return head_of(bytes, static_cast<std::uint64_t>(st.st_size));
}

// A file of unknown layout is taken to hold a tenth of its raster.
std::uint64_t unknown_layout_cost(std::uint64_t size) { return kFixedCost + size * 2 + size * 10 * 4; }

}  // namespace

std::uint64_t estimate_working_set(const std::string& path, std::uint8_t level,
                                   const std::optional<std::string>& format, const OutputOptions& options) {
  const auto head = read_header(path, pipeline::kMaxFileSize);
  if (!head) return kFixedCost;
  const std::uint64_t size = head->size;
  const bool animated = !format;
  if (!head->format) return kFixedCost + size;
  const auto& detected = head->format;
  const auto& info = head->info;
  if (!info) return unknown_layout_cost(size);
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;

  if (*detected == image::SourceFormat::Gif && animated) {
    return kFixedCost + kGifChunks + size * 2 + pixels * kCost.gif;
  }
  // A word no encoder takes is refused after decoding; until then it costs the most.
  const compression::OutputFormat output =
      format ? compression::parse_format_word(*format).value_or(compression::OutputFormat::Avif)
             : pipeline::default_format(*detected);
  std::uint64_t per_pixel = info->bytes_per_pixel + encoder_bytes_per_pixel(output, level);
  if (output == compression::OutputFormat::Avif && may_have_alpha(info->bytes_per_pixel)) per_pixel += kCost.avif_alpha;
  // libaom's fixed part, and its higher cost a pixel on smaller frames, over the pixels it encodes.
  const auto avif_extra = [&](std::uint64_t encoded) -> std::uint64_t {
    if (output != compression::OutputFormat::Avif) return 0;
    return kCost.avif_fixed_mib * kMiB + std::min(encoded, kCost.avif_small_pixels) * kCost.avif_small;
  };
  if (options.long_edge) {
    const image::Size out = image::fit_long_edge(info->width, info->height, *options.long_edge);
    if (out != image::Size{info->width, info->height}) {
      // The decoded raster (a JPEG's at its reduced scale) and its resized copy, then the
      // encoder on the output's pixels only.
      std::uint64_t decoded = pixels;
      if (*detected == image::SourceFormat::Jpeg) {
        const std::uint64_t d = image::decoders::jpeg_scale_denominator(std::max(info->width, info->height), *options.long_edge);
        decoded = ((info->width + d - 1) / d) * ((info->height + d - 1) / d);
      }
      const std::uint64_t encoded = std::uint64_t{out.width} * out.height;
      return kFixedCost + size * 2 + decoded * info->bytes_per_pixel + encoded * per_pixel + avif_extra(encoded);
    }
  }
  return kFixedCost + size * 2 + pixels * per_pixel + avif_extra(pixels);
}

namespace {

// The one way image work reaches the blocking pool.
template <typename T>
void submit(runtime::AsyncRuntime& rt, runtime::Admission admission, std::function<Result<T>()> work,
            std::function<void(Result<T>)> done) {
  rt.spawn_blocking<Result<T>>(
      std::move(work),
      [done = std::move(done)](Result<Result<T>> joined) {
        if (!joined) return done(fail(joined.error()));
        done(std::move(*joined));
      },
      std::move(admission));
}

}  // namespace

void schedule_compression(runtime::AsyncRuntime& rt, CompressionRequest request,
                          std::function<void(Result<CompressionResult>)> done) {
  runtime::Admission admission{estimate_working_set(request.path, request.level, request.format, request.options),
                               std::move(request.key), runtime::Lane::Batch};
  submit<CompressionResult>(
      rt, std::move(admission),
      [path = std::move(request.path), level = request.level, format = std::move(request.format),
       options = request.options, after = std::move(request.after)]() -> Result<CompressionResult> {
        auto result = pipeline::process(path, level, format, options);
        if (result && after) {
          if (auto done = after(*result); !done) return fail(done.error());
        }
        return result;
      },
      std::move(done));
}

namespace {

std::uint64_t picture_cost(const std::optional<Head>& head, Picture picture, std::uint32_t edge) {
  if (!head) return kFixedCost;
  if (!head->format) return kFixedCost + head->size;
  if (!head->info) return unknown_layout_cost(head->size);
  const auto& info = *head->info;
  std::uint64_t decoded = std::uint64_t{info.width} * info.height;
  if (picture == Picture::Card && *head->format == image::SourceFormat::Jpeg && edge > 0) {
    // Decoded at the smallest scale whose short side still reaches the edge.
    std::uint64_t d = 8;
    while (d > 1 && std::min(info.width, info.height) / d < edge) d /= 2;
    decoded = ((info.width + d - 1) / d) * ((info.height + d - 1) / d);
  }
  // The raster and its RGBA copy; the source picture's PNG writer adds its filtered rows and
  // output, about as much again.
  const std::uint64_t per_pixel = info.bytes_per_pixel + 4 + (picture == Picture::Source ? 8 : 0);
  return kFixedCost + head->size + decoded * per_pixel;
}

}  // namespace

std::uint64_t estimate_picture_working_set(const std::string& path, Picture picture, std::uint32_t edge) {
  return picture_cost(read_header(path, kPictureSourceLimit), picture, edge);
}

void schedule_card_picture(runtime::AsyncRuntime& rt, std::string path, std::uint32_t edge,
                           std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  runtime::Admission admission{estimate_picture_working_set(path, Picture::Card, edge), {}, runtime::Lane::Prompt};
  submit<std::vector<std::uint8_t>>(
      rt, std::move(admission),
      [path = std::move(path), edge]() -> Result<std::vector<std::uint8_t>> {
        auto read = file_io::read_file(path, kPictureSourceLimit);
        if (!read) return fail(read.error());
        return make_card_picture(*read, edge);
      },
      std::move(done));
}

void schedule_source_picture(runtime::AsyncRuntime& rt, std::string path,
                             std::function<void(Result<std::optional<std::vector<std::uint8_t>>>)> done) {
  using Shown = std::optional<std::vector<std::uint8_t>>;
  runtime::Admission admission{estimate_picture_working_set(path, Picture::Source), {}, runtime::Lane::Prompt};
  submit<Shown>(
      rt, std::move(admission),
      [path = std::move(path)]() -> Result<Shown> {
        auto read = file_io::read_file(path, kPictureSourceLimit);
        if (!read) return fail(read.error());
        return make_source_picture(*read);
      },
      std::move(done));
}

void schedule_drag_icon(runtime::AsyncRuntime& rt, std::string data_path, std::string icon_path,
                        std::function<void(Status)> done) {
  runtime::Admission admission{estimate_picture_working_set(data_path, Picture::DragIcon), {}, runtime::Lane::Prompt};
  submit<std::monostate>(
      rt, std::move(admission),
      [data_path = std::move(data_path), icon_path = std::move(icon_path)]() -> Result<std::monostate> {
        auto read = file_io::read_file(data_path, kPictureSourceLimit);
        if (!read) return fail(read.error());
        if (auto written = write_icon(*read, icon_path); !written) return fail(written.error());
        return std::monostate{};
      },
      [done = std::move(done)](Result<std::monostate> r) {
        if (!r) return done(fail(r.error()));
        done({});
      });
}

}  // namespace pipeline
