// pixmint compress: one pipeline run per file, in parallel on the blocking pool; each
// result is written as DIR/<name>-compressed.<ext>.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "cli/commands.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "common/text.hpp"
#include "image/format.hpp"
#include "pipeline/image_processor.hpp"
#include "runtime/async_runtime.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

struct Options {
  std::uint8_t level = 75;
  std::optional<std::string> format;
  std::string out_dir = ".";
  bool json = false;
  bool force = false;
  std::vector<std::string> files;
};

Result<Options> parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      return args[++i];
    };
    if (a == "--level") {
      auto v = value("--level");
      if (!v) return fail(v.error());
      auto n = commands::json::decode_unsigned(*v, 255);
      if (!n) return fail("--level must be an integer from 0 to 255, got " + *v);
      o.level = static_cast<std::uint8_t>(*n);
    } else if (a == "--format") {
      auto v = value("--format");
      if (!v) return fail(v.error());
      o.format = *v;
    } else if (a == "--out") {
      auto v = value("--out");
      if (!v) return fail(v.error());
      o.out_dir = *v;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--") {
      o.files.insert(o.files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a);
    } else {
      o.files.push_back(a);
    }
  }
  if (o.files.empty()) return fail("no input files");
  return o;
}

// Extension of the bytes actually written: the chosen format's word, or, when the source
// was kept, the source's own extension.
std::string output_extension(const std::string& source, const CompressionResult& r) {
  const bool kept = r.savings_bytes == 0;
  if (!kept) return r.output_format;
  std::string ext = fs::path(source).extension().string();
  if (ext.size() > 1) return ext.substr(1);
  auto f = image::detect_format(r.compressed_bytes);
  if (!f) return "bin";
  switch (*f) {
    case image::SourceFormat::Jpeg: return "jpg";
    case image::SourceFormat::Tiff: return "tif";
    case image::SourceFormat::OpenExr: return "exr";
    case image::SourceFormat::Farbfeld: return "ff";
    default: {
      std::string name(image::format_name(*f));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name == "radiance hdr" ? "hdr" : name;
    }
  }
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes to a temporary name beside the target, then links (no overwrite) or renames
// (--force) it into place, so that a failed write never leaves a partial output.
Status write_output(const std::string& target, const std::vector<std::uint8_t>& bytes, bool force,
                    const std::string& source) {
  if (same_file(target, source)) return fail("refusing to overwrite the source file " + target);
  struct stat st{};
  if (!force && ::lstat(target.c_str(), &st) == 0) return fail(target + " exists (use --force to replace it)");
  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("cannot write " + target + ": " + text::os_error(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("cannot write " + target + ": " + text::os_error(err));
    }
    off += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot write " + target + ": " + text::os_error(err));
  }
  int rc = force ? ::rename(tmp.c_str(), target.c_str()) : ::link(tmp.c_str(), target.c_str());
  const int err = errno;
  if (!force) ::unlink(tmp.c_str());
  if (rc != 0) {
    if (force) ::unlink(tmp.c_str());
    if (err == EEXIST) return fail(target + " exists (use --force to replace it)");
    return fail("cannot write " + target + ": " + text::os_error(err));
  }
  return {};
}

struct Outcome {
  std::string path;
  Result<CompressionResult> result = fail("");
  std::string output;
  std::string write_error;
};

}  // namespace

int run_compress(const std::vector<std::string>& args) {
  auto opts = parse(args);
  if (!opts) {
    std::fprintf(stderr, "pixmint compress: %s\n", opts.error().c_str());
    return 2;
  }
  app::init_parallel_pool();
  auto state = app::setup_state();
  auto& rt = runtime::async_runtime();
  const bool progress = isatty(STDERR_FILENO);

  std::vector<Outcome> outcomes(opts->files.size());
  std::mutex m;
  std::condition_variable cv;
  std::size_t done = 0;
  for (std::size_t i = 0; i < opts->files.size(); ++i) {
    outcomes[i].path = opts->files[i];
    using R = Result<CompressionResult>;
    rt.spawn_blocking<R>(
        [path = opts->files[i], level = opts->level, format = opts->format] {
          return ImageProcessor::process(path, level, format);
        },
        [&, i](Result<R> joined) {
          Outcome& o = outcomes[i];
          o.result = joined ? std::move(*joined) : R(fail(joined.error()));
          if (o.result) {
            state->analytics_writer->send({o.result->output_format, o.result->original_size, o.result->compressed_size});
            const std::string stem = fs::path(o.path).stem().string();
            o.output = (fs::path(opts->out_dir) / (stem + "-compressed." + output_extension(o.path, *o.result))).string();
            if (auto w = write_output(o.output, o.result->compressed_bytes, opts->force, o.path); !w) {
              o.write_error = w.error();
            }
            o.result->compressed_bytes = {};
            o.result->compressed_bytes.shrink_to_fit();
          }
          std::lock_guard lock(m);
          ++done;
          if (progress) std::fprintf(stderr, "\r[%zu/%zu] compressed", done, outcomes.size());
          cv.notify_all();
        });
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done == outcomes.size(); });
  }
  if (progress) std::fputc('\n', stderr);

  int status = 0;
  for (const Outcome& o : outcomes) {
    const bool ok = o.result && o.write_error.empty();
    if (!ok) status = 1;
    const std::string error = !o.result ? o.result.error() : o.write_error;
    if (opts->json) {
      std::string line = "{\"path\":";
      commands::json::append_string(line, o.path);
      if (ok) {
        std::string fields = commands::to_json(*o.result, false);
        line += "," + fields.substr(1, fields.size() - 2) + ",\"output\":";
        commands::json::append_string(line, o.output);
      } else {
        line += ",\"error\":";
        commands::json::append_string(line, error);
      }
      line += "}";
      std::puts(line.c_str());
    } else if (ok) {
      std::printf("%s -> %s: %s\n", o.path.c_str(), o.output.c_str(), o.result->message.c_str());
    } else {
      std::printf("%s: %s\n", o.path.c_str(), error.c_str());
    }
  }
  std::fflush(stdout);
  state->teardown();
  return status;
}

}  // namespace cli
