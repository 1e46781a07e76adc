#pragma once
// The plan of a compress run, made before any work starts: which files, and where each
// result goes. Inputs are files, or with `recursive` directories walked for image files
// (by signature, not by name). A result goes to <dir>/<stem>-compressed.<ext>, where <dir>
// is the output folder (mirroring a walked tree below it) or, without one, the source's
// own folder, and <ext> is the source's own extension when the format does not change, else
// the target format's word: a result is named by what its bytes are (a result in the
// source's own format that would not be smaller is the source's bytes, in that format).
// No two inputs may share an output. An output that exists already is skipped (the run can
// be repeated), unless `force`. A walk does not take as input a file that this run's naming
// would make from another file beside it (a repeated run does not compress its outputs).
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "image/format.hpp"

namespace cli {

struct PlanOptions {
  std::optional<std::string> format;  // the target format word; nothing keeps each file's own
  std::optional<std::string> out_dir;
  bool recursive = false;
  bool force = false;  // replacing existing outputs is allowed
};

struct Job {
  std::string source;
  std::string output;    // where the result goes
  std::string error;     // found while planning: the file is reported failed and not compressed
  bool skipped = false;  // the output exists and is kept: nothing to do
  struct stat status{};  // the source's, taken before anything read it (for --preserve)
};

// The output name for a format word given a source format, the source's path and the folder.
std::string output_path(const std::string& folder, const std::string& source, image::SourceFormat source_format,
                        const std::string& word);

// The format word the pipeline will use for a source: the requested one, else the source's
// own (GIF stays GIF; formats without an encoder become PNG).
std::string target_word(image::SourceFormat source_format, const std::optional<std::string>& format);

// Fails (a usage error: nothing has been done) when two inputs would write the same file,
// or an output would land on an input.
[[nodiscard]] Result<std::vector<Job>> plan(const std::vector<std::string>& inputs, const PlanOptions& options);

}  // namespace cli
