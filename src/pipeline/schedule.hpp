#pragma once
// The one executor of image work. Every decode and encode the program makes (compressions,
// card pictures, drag icons, the comparison's source picture) runs on the runtime's blocking
// pool through here, admitted by its estimated working set against the one memory budget, so
// a batch of any length with pictures asked beside it runs in bounded memory. Compressions
// wait in the batch lane; pictures someone waits to see in the prompt lane. The worker queue
// only carries the replies. Both fronts (the window and the command line) come through here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "pipeline/compression_result.hpp"
#include "pipeline/output_options.hpp"
#include "runtime/async_runtime.hpp"

namespace pipeline {

struct CompressionRequest {
  std::string path;
  std::uint8_t level = 75;
  std::optional<std::string> format;
  std::string key;  // cancels the compression while it waits (the page's file id); may be empty
  OutputOptions options;
  // Runs on the blocking thread after a compression that succeeded, before done: a result
  // written to a file there leaves the worker queue to the replies. Its error is the outcome.
  std::function<Status(CompressionResult&)> after;
};

// Bytes a compression of this file is expected to hold at its peak: the source, the
// decoded raster, the encoder's working copies and the output, from the header's
// dimensions and the encoder the level and format choose. Reads at most the file's first
// bytes (a GIF without a format: the whole file, to count its frames); a file that cannot
// be probed gets an estimate from its size, and one that cannot be read a small one (it
// will fail at once).
// A long edge counts the output's raster where it is smaller than the source's.
std::uint64_t estimate_working_set(const std::string& path, std::uint8_t level, const std::optional<std::string>& format,
                                   const OutputOptions& options = {});

// Estimates, queues for admission, runs pipeline::process on a blocking thread, and
// calls done on a worker thread with its outcome (a join or cancel error included).
void schedule_compression(runtime::AsyncRuntime& rt, CompressionRequest request,
                          std::function<void(Result<CompressionResult>)> done);

// Pictures are made of files up to this size.
inline constexpr std::uint64_t kPictureSourceLimit = 256ull << 20;

// What a picture costs at its peak: the file's bytes, the decoded raster (a JPEG card
// picture's at its reduced scale), its RGBA copy and the small encoding, from the header as
// for a compression.
enum class Picture : std::uint8_t { Card, DragIcon, Source };
std::uint64_t estimate_picture_working_set(const std::string& path, Picture picture, std::uint32_t edge = 0);

// A card's picture of the file at path (make_card_picture): WebP bytes, or the read's or
// the picture's error text. done runs on a worker thread.
void schedule_card_picture(runtime::AsyncRuntime& rt, std::string path, std::uint32_t edge,
                           std::function<void(Result<std::vector<std::uint8_t>>)> done);

// The comparison's picture of the source at path (make_source_picture): nothing when the
// file itself is to be shown.
void schedule_source_picture(runtime::AsyncRuntime& rt, std::string path,
                             std::function<void(Result<std::optional<std::vector<std::uint8_t>>>)> done);

// The drag icon of the file at data_path (make_icon, by icon_path's extension), written whole
// to icon_path; any failure is an error text and leaves no icon behind.
void schedule_drag_icon(runtime::AsyncRuntime& rt, std::string data_path, std::string icon_path,
                        std::function<void(Status)> done);

}  // namespace pipeline
