/*
 * Turns the command line's inputs into a list of jobs, each with its source and either an output
 * path or an error. Files are sniffed and folders walked by Planner, which appends to one list in
 * input order. Then plan compares all paths with each other: a clash fails the whole plan, while
 * an unreadable file only fails its own job. No output is created here.
 */
#include "cli/plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "compression/output_format.hpp"
#include "image/folder_walk.hpp"
#include "image/sniff.hpp"
#include "pipeline/image_processor.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

struct Extensions {
  image::SourceFormat format;
  std::string_view canonical;
  std::array<std::string_view, 5> aliases;  // lower case; empty entries unused
};

// A format needs a row here to keep its own extensions; without one, extensions_of falls back to
// the first row and the file would be named png.
constexpr std::array<Extensions, 15> kExtensions{{
    {image::SourceFormat::Png, "png", {"png"}},
    {image::SourceFormat::Jpeg, "jpg", {"jpg", "jpeg", "jpe", "jfif"}},
    {image::SourceFormat::Gif, "gif", {"gif"}},
    {image::SourceFormat::WebP, "webp", {"webp"}},
    {image::SourceFormat::Tiff, "tif", {"tif", "tiff"}},
    {image::SourceFormat::Dds, "dds", {"dds"}},
    {image::SourceFormat::Bmp, "bmp", {"bmp", "dib"}},
    {image::SourceFormat::Ico, "ico", {"ico", "cur"}},
    {image::SourceFormat::Hdr, "hdr", {"hdr", "pic", "rgbe"}},
    {image::SourceFormat::Avif, "avif", {"avif"}},
    {image::SourceFormat::OpenExr, "exr", {"exr"}},
    {image::SourceFormat::Qoi, "qoi", {"qoi"}},
    {image::SourceFormat::Pnm, "pnm", {"pnm", "pbm", "pgm", "ppm", "pam"}},
    {image::SourceFormat::Farbfeld, "ff", {"ff"}},
    {image::SourceFormat::Heif, "heic", {"heic", "heif", "hif"}},
}};

const Extensions& extensions_of(image::SourceFormat f) {
  for (const Extensions& e : kExtensions) {
    if (e.format == f) return e;
  }
  return kExtensions[0];
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The source's extension (without the dot, case kept) when it names the format, else the
// format's usual one.
std::string own_extension(const std::string& source, image::SourceFormat f) {
  // The extension has to fit the content: Photo.JPG holding a JPEG keeps JPG, while PNG data in
  // photo.jpg gets png.
  const Extensions& e = extensions_of(f);
  std::string ext = fs::path(source).extension().string();
  if (ext.size() > 1) {
    ext.erase(0, 1);
    const std::string low = lower(ext);
    for (std::string_view alias : e.aliases) {
      if (!alias.empty() && alias == low) return ext;
    }
  }
  return std::string(e.canonical);
}

// Names the format by the leading bytes, with the pipeline's own texts on failure.
// status: the file's status from before the read, its access time not yet moved by it.
std::expected<image::SourceFormat, image::SniffFailure> sniff(const std::string& path, struct stat& status) {
  auto sniffed = image::sniff_file(path);
  if (sniffed) {
    status = sniffed->status;
    return sniffed->format;
  }
  image::SniffFailure failure = std::move(sniffed.error());
  const bool no_image = failure.kind == image::SniffFailure::Kind::NotAnImage;
  failure.text = (no_image ? "Failed to detect image format: " : "Failed to read image: ") + failure.text;
  return std::unexpected(std::move(failure));
}

// A key under which two spellings of one path meet.
std::string path_key(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  // Resolves links in the part of the path that exists and tidies the rest by text alone, so an
  // output not yet written has a key too. If that fails, the absolute path is tidied without the
  // disk.
  fs::path canon = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

// Collects the jobs for one call of plan. It holds the options by reference and must not outlive
// them.
struct Planner {
  const PlanOptions& options;
  std::vector<Job> jobs;

  void add_image(const std::string& source, image::SourceFormat f, const std::string& folder,
                 const struct stat& status) {
    // The status travels with the job so that --preserve can later restore an access time that
    // reading has moved.
    jobs.push_back({source, output_for(folder, source, f), {}, false, status});
  }

  // Where this run writes the result of source (format f) in folder.
  std::string output_for(const std::string& folder, const std::string& source, image::SourceFormat f) const {
    const std::string word = target_word(f, options.format);
    // A format the pipeline chose itself is named by its usual extension ("jpg", not "jpeg").
    const auto* target = compression::find_written_format(word);
    // A word given with --format is used as typed apart from case, so jpeg stays jpeg. Otherwise
    // the first listed extension is taken without its dot, and a word with no written format is
    // used as it is.
    const std::string named = options.format || !target ? word : std::string(target->extensions[0].substr(1));
    return output_path(folder, source, f, named);
  }

  // The non-empty error is what marks a failed job: plan leaves it out of the path checks and
  // run_compress reports it without scheduling it.
  void add_failure(const std::string& source, std::string error) { jobs.push_back({source, {}, std::move(error), false}); }

  std::string folder_for(const std::string& source, const fs::path& relative_dir) const {
    if (!options.out_dir) return fs::path(source).parent_path().string();
    // A file named directly has an empty relative folder and lands in the output folder itself.
    return (fs::path(*options.out_dir) / relative_dir).lexically_normal().string();
  }

  void add_file(const std::string& path) {
    struct stat status{};
    auto f = sniff(path, status);
    if (!f) return add_failure(path, f.error().text);
    add_image(path, *f, folder_for(path, {}), status);
  }

  // The images below root (image::walk_folder's rules); the output folder is not walked when
  // it lies inside. What cannot be read is reported against its path.
  void walk(const std::string& root) {
    image::WalkOptions walk_options;
    if (options.out_dir) {
      // Compares keys, not spellings, so the output folder is recognised when it is written
      // differently on the command line. Its own key is computed once, in the capture.
      walk_options.skip_folder = [skip = path_key(*options.out_dir)](const fs::path& p) {
        return path_key(p.string()) == skip;
      };
    }
    const image::FolderWalk walked = image::walk_folder(root, walk_options);
    for (const auto& u : walked.unreadable) {
      add_failure(u.path, (u.folder ? "Failed to read directory: " : "Failed to read image: ") + u.text);
    }
    // What this run would write beside its sources (an earlier run's results) is not an input.
    std::set<std::string> beside;
    // Collected in full before any job is added, because a result may be listed before its source.
    // The source's own folder is used even with --out, so results left beside the sources by a run
    // without it are passed over as well.
    for (const auto& i : walked.images) {
      beside.insert(output_for(fs::path(i.path).parent_path().string(), i.path, i.format));
    }
    for (const auto& i : walked.images) {
      // With --format=webp, a.png claims a-compressed.webp in its folder, so a file of that name
      // is not compressed again.
      if (beside.contains(i.path)) continue;
      // For root pics and the file pics/a/b.png the relative folder is a, which puts the result in
      // a below the output folder.
      add_image(i.path, i.format, folder_for(i.path, fs::path(i.path).lexically_relative(root).parent_path()), i.status);
    }
  }
};

}  // namespace

// A format asked for wins, GIF keeps its own word, and the pipeline's default decides for the
// rest.
std::string target_word(image::SourceFormat source_format, const std::optional<std::string>& format) {
  if (format) return *format;
  if (source_format == image::SourceFormat::Gif) return "gif";
  return std::string(compression::format_word(pipeline::default_format(source_format)));
}

std::string output_path(const std::string& folder, const std::string& source, image::SourceFormat source_format,
                        const std::string& word) {
  const std::string ext = pipeline::same_format(source_format, word) ? own_extension(source, source_format) : word;
  // Only the last extension is cut off: a.b.png becomes a.b-compressed.png.
  const std::string name = fs::path(source).stem().string() + "-compressed." + ext;
  return folder.empty() ? name : (fs::path(folder) / name).string();
}

Result<std::vector<Job>> plan(const std::vector<std::string>& inputs, const PlanOptions& options) {
  Planner p{options, {}};
  for (const std::string& input : inputs) {
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder here. A missing input becomes a
    // failed job and does not end the plan.
    if (::stat(input.c_str(), &st) != 0) {
      p.add_failure(input, "File not found: " + input);
    } else if (S_ISDIR(st.st_mode)) {
      if (options.recursive) p.walk(input);
      else p.add_failure(input, "Failed to read image: " + input + " is a directory (use --recursive to compress the images in it)");
    } else {
      p.add_file(input);
    }
  }

  // Both map a path key to a job index. All sources are entered before the first output is
  // checked, since the input that an output would hit may come later in the list.
  std::map<std::string, std::size_t> sources, outputs;
  for (std::size_t i = 0; i < p.jobs.size(); ++i) {
    if (p.jobs[i].error.empty()) sources.emplace(path_key(p.jobs[i].source), i);
  }
  for (std::size_t i = 0; i < p.jobs.size(); ++i) {
    Job& job = p.jobs[i];
    if (!job.error.empty()) continue;
    const std::string key = path_key(job.output);
    // Refused even with --force: given a.png and a-compressed.png with --format=png, the first
    // would overwrite the second while it is still an input.
    if (auto s = sources.find(key); s != sources.end()) {
      return fail(job.output + " would be written by " + job.source + " but is an input itself");
    }
    // With --format=webp, a.png and a.jpg in one folder both lead to a-compressed.webp, and the
    // second one fails the plan. The same file given twice ends here too.
    auto [o, fresh] = outputs.emplace(key, i);
    if (!fresh && o->second != i) {
      return fail(p.jobs[o->second].source + " and " + job.source + " would both be written to " + job.output);
    }
    struct stat st{};
    // Uses lstat as write_output does, so both agree that a link pointing nowhere is an existing
    // output. It runs after the clash checks, so an existing file does not hide a clash.
    job.skipped = !options.force && ::lstat(job.output.c_str(), &st) == 0;
  }
  // A member of a local is not moved on return by itself, so without the move the whole list would
  // be copied.
  return std::move(p.jobs);
}

}  // namespace cli
