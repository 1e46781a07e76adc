// pixmint compress: plans every output first (names, collisions, existing files), then
// runs one pipeline compression per file on the blocking pool, admitted by memory, and
// writes each result as soon as it arrives, so only the files in flight hold bytes.
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/output.hpp"
#include "cli/plan.hpp"
#include "cli/report.hpp"
#include "common/diagnostics.hpp"
#include "compression/output_format.hpp"
#include "pipeline/schedule.hpp"
#include "runtime/admission.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/parallel_pool.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp =
    "Usage: pixmint compress [OPTION]... FILE...\n"
    "Compress image files in parallel and write each result as NAME-compressed.EXT,\n"
    "beside its source or in the folder given with --out (created when missing).\n"
    "EXT is the source's own extension when the format does not change.\n"
    "\n"
    "Options:\n"
    "  -l, --level=N        level from 0 (best quality) to 100 (smallest); default 75\n"
    "      --format=FORMAT  convert to jpg, jpeg, png, webp or avif; default: keep\n"
    "                         each file's format\n"
    "  -o, --out=DIR        write the results into DIR; with -r the walked folders are\n"
    "                         mirrored below it\n"
    "  -r, --recursive      compress the images found in the directories given (files\n"
    "                         are taken by their content, not their names)\n"
    "  -j, --jobs=N         compress at most N files at once\n"
    "      --memory=SIZE    memory budget for the files being compressed, such as 512M\n"
    "                         or 1.5G; default from PIXMINT_MEMORY_BUDGET, else a share\n"
    "                         of the machine's memory\n"
    "  -n, --dry-run        print what would be written; compress and write nothing\n"
    "      --force          replace output files that exist\n"
    "      --json           print one JSON object per file on standard output\n"
    "  -q, --quiet          print only failures (and the --json objects)\n"
    "  -v, --verbose        also print the engine's diagnostic lines on standard error\n"
    "  -h, --help           display this help and exit\n"
    "\n"
    "A file that fails is reported and the others are still compressed. No two inputs\n"
    "may write the same output; that is found before any work starts. When standard\n"
    "output and standard error are terminals, progress is shown as the files finish.\n"
    "Only files that were written count in the lifetime statistics.\n"
    "\n"
    "Exit status:\n"
    "  0  every file was compressed and written\n"
    "  1  at least one file failed\n"
    "  2  the command line was wrong: an unknown option, a bad value, no input, or\n"
    "     two inputs that would write the same output\n";

constexpr std::array<OptionSpec, 12> kSpecs{{
    {'l', "level", true},
    {'\0', "format", true},
    {'o', "out", true},
    {'r', "recursive", false},
    {'j', "jobs", true},
    {'\0', "memory", true},
    {'n', "dry-run", false},
    {'\0', "force", false},
    {'\0', "json", false},
    {'q', "quiet", false},
    {'v', "verbose", false},
    {'h', "help", false},
}};

struct Options {
  std::uint8_t level = 75;
  PlanOptions plan;
  std::optional<std::size_t> jobs;
  std::optional<std::uint64_t> memory;
  bool dry_run = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  std::vector<std::string> inputs;
};

Result<Options> parse(const std::vector<std::string>& args) {
  auto parsed = parse_options(args, kSpecs);
  if (!parsed) return fail(parsed.error());
  Options o;
  for (const ParsedOption& opt : parsed->options) {
    const std::string& v = opt.value;
    if (opt.name == "level") {
      auto n = parse_whole_number(v, 100);
      if (!n) return fail("invalid level '" + v + "' (a whole number from 0 to 100)");
      o.level = static_cast<std::uint8_t>(*n);
    } else if (opt.name == "format") {
      std::string word = v;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!compression::parse_format_word(word)) return fail("invalid format '" + v + "' (jpg, jpeg, png, webp or avif)");
      o.plan.format = word;
    } else if (opt.name == "out") {
      if (v.empty()) return fail("invalid folder '' for --out");
      o.plan.out_dir = v;
    } else if (opt.name == "recursive") {
      o.plan.recursive = true;
    } else if (opt.name == "jobs") {
      auto n = parse_whole_number(v, 1024);
      if (!n || *n == 0) return fail("invalid number of jobs '" + v + "' (a whole number from 1 to 1024)");
      o.jobs = static_cast<std::size_t>(*n);
    } else if (opt.name == "memory") {
      auto n = runtime::parse_byte_size(v);
      if (!n) return fail(n.error());
      o.memory = *n;
    } else if (opt.name == "dry-run") {
      o.dry_run = true;
    } else if (opt.name == "force") {
      o.plan.force = true;
    } else if (opt.name == "json") {
      o.json = true;
    } else if (opt.name == "quiet") {
      o.quiet = true;
    } else if (opt.name == "verbose") {
      o.verbose = true;
    } else if (opt.name == "help") {
      o.help = true;
    }
  }
  o.inputs = std::move(parsed->operands);
  if (!o.help && o.inputs.empty()) return fail("no input files");
  return o;
}

// Queues one compression; its result comes to done on a worker thread.
void schedule(runtime::AsyncRuntime& rt, const std::string& path, const Options& opts,
              std::function<void(Result<CompressionResult>)> done) {
  pipeline::schedule_compression(rt, {path, opts.level, opts.plan.format, {}}, std::move(done));
}

}  // namespace

int run_compress(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup) {
  auto opts = parse(args);
  if (!opts) return usage_error("compress", opts.error());
  if (opts->help) {
    std::fputs(kHelp, out);
    return 0;
  }
  diagnostics::set_informational(opts->verbose);

  if (opts->plan.out_dir) {
    std::error_code ec;
    if (fs::exists(*opts->plan.out_dir, ec) && !fs::is_directory(*opts->plan.out_dir, ec)) {
      return usage_error("compress", "--out " + *opts->plan.out_dir + " is not a directory");
    }
  }
  auto jobs = plan(opts->inputs, opts->plan);
  if (!jobs) return usage_error("compress", jobs.error());

  const bool terminals = ::isatty(fileno(out)) && ::isatty(STDERR_FILENO);
  Report report(jobs->size(), {opts->json, opts->quiet, terminals, opts->dry_run}, out, stderr);
  if (opts->dry_run) {
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const Job& j = (*jobs)[i];
      report.record(i, {j.source, j.output, std::nullopt, j.error});
    }
    return report.finish() ? 0 : 1;
  }

  if (opts->plan.out_dir) {
    std::error_code ec;
    fs::create_directories(*opts->plan.out_dir, ec);
    if (ec) {
      std::fprintf(stderr, "pixmint compress: cannot create %s: %s\n", opts->plan.out_dir->c_str(), ec.message().c_str());
      return 1;
    }
  }

  runtime::init_parallel_pool();
  auto state = setup();
  auto& rt = runtime::async_runtime();
  if (opts->jobs || opts->memory) {
    runtime::AdmissionLimits limits = rt.limits();
    if (opts->jobs) limits.max_running = *opts->jobs;
    if (opts->memory) limits.memory_budget = *opts->memory;
    rt.set_limits(limits);
  }

  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const Job& job = (*jobs)[i];
    if (!job.error.empty()) {
      report.record(i, {job.source, {}, std::nullopt, job.error});
      continue;
    }
    schedule(rt, job.source, *opts, [&, i](Result<CompressionResult> result) {
      const Job& j = (*jobs)[i];
      FileOutcome o{j.source, {}, std::nullopt, {}};
      if (!result) {
        o.error = result.error();
      } else {
        // The source's own bytes come back when nothing was saved: they keep its extension.
        o.output = result->savings_bytes == 0 ? j.kept_output : j.output;
        auto written = write_output(o.output, result->compressed_bytes, opts->plan.force, j.source);
        result->compressed_bytes = {};
        if (written) {
          state->analytics_writer->send({result->output_format, result->original_size, result->compressed_size});
          o.result = std::move(*result);
        } else {
          o.error = written.error();
        }
      }
      report.record(i, std::move(o));
    });
  }
  report.wait();
  const bool ok = report.finish();
  state->teardown();
  return ok ? 0 : 1;
}

}  // namespace cli
