#pragma once
// Scheduling one compression on the runtime's blocking pool, admitted by its estimated
// working set: both fronts (the window's compress_image and the command line) go through
// here, so a batch of any length runs in bounded memory.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace pipeline
