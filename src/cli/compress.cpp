// pixmint compress: plans every output first (names, collisions, existing files), then
// runs one pipeline compression per file on the blocking pool, admitted by memory, and
// writes each result as soon as it arrives, so only the files in flight hold bytes.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <array>
#include <csignal>
#include <ctime>
#include <shared_mutex>
#include <thread>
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

// Repeats values held elsewhere: the default level of 75 from Options, the ranges checked in parse
// and the options listed in kSpecs. A change to one of those needs the same change here.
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
    "      --long-edge=N    shrink each image so that its longer side is N pixels\n"
    "                         (16 to 65535), keeping its aspect ratio; smaller\n"
    "                         images are never enlarged\n"
    "      --keep-metadata  keep EXIF, XMP and IPTC metadata, without the location\n"
    "      --keep-location  keep all metadata, the GPS location included (implies\n"
    "                         --keep-metadata)\n"
    "      --preserve       give each output its source's modification and access\n"
    "                         times and permission bits\n"
    "  -o, --out=DIR        write the results into DIR; with -r the walked folders are\n"
    "                         mirrored below it\n"
    "  -r, --recursive      compress the images found in the directories given (files\n"
    "                         are taken by their content, not their names; hidden\n"
    "                         files and folders and links to folders are passed over)\n"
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
    "A conversion is written in the format asked for even when it is larger; a result\n"
    "in the file's own format is never larger than the file (its bytes are kept).\n"
    "A file that fails is reported and the others are still compressed. No two inputs\n"
    "may write the same output; that is found before any work starts. An output that\n"
    "exists already is skipped and reported as skipped (--force replaces it), so a run\n"
    "can be repeated; a recursive walk does not take as input a file that the run would\n"
    "write from another file beside it. When standard output and standard error are\n"
    "terminals, progress is shown as the files finish. Only files that were written\n"
    "count in the lifetime statistics, also when the run is stopped by a signal.\n"
    "\n"
    "Names that are not valid UTF-8, and control characters in names, are printed\n"
    "as \\xHH (the byte in hexadecimal), and a backslash as \\\\, in text and JSON alike.\n"
    "With --json every object has the same keys: path, output, success, skipped,\n"
    "error, original_size, compressed_size, savings_bytes, savings_percent, message\n"
    "and output_format (null where they do not apply).\n"
    "\n"
    "Exit status:\n"
    "  0  every file was compressed and written, or skipped as already written\n"
    "  1  at least one file failed\n"
    "  2  the command line was wrong: an unknown option, a bad value, no input, or\n"
    "     two inputs that would write the same output\n";

// Each long name must be spelled as in the comparisons in parse. That chain has no final else, so
// a name found only in this table would be accepted and then do nothing.
constexpr std::array<OptionSpec, 16> kSpecs{{
    {'l', "level", true},
    {'\0', "format", true},
    {'\0', "long-edge", true},
    {'\0', "keep-metadata", false},
    {'\0', "keep-location", false},
    {'\0', "preserve", false},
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
  pipeline::OutputOptions output;
  bool preserve = false;  // outputs take the source's times and permission bits
  PlanOptions plan;
  // Left empty, this and memory keep the limits the runtime was made with.
  std::optional<std::size_t> jobs;
  std::optional<std::uint64_t> memory;
  bool dry_run = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  std::vector<std::string> inputs;
};

// Turns the words into checked Options or the text of a usage error. Nothing is read from disk
// here, so a bad value is found before any input is touched.
Result<Options> parse(const std::vector<std::string>& args) {
  auto parsed = parse_options(args, kSpecs);
  if (!parsed) return fail(parsed.error());
  Options o;
  // Options apply in command-line order, so the last of a repeated value wins: -l 10 -l 90 gives
  // 90. Each one is still checked, and a bad value fails even when --help is also given.
  for (const ParsedOption& opt : parsed->options) {
    const std::string& v = opt.value;
    if (opt.name == "level") {
      auto n = parse_whole_number(v, 100);
      if (!n) return fail("invalid level '" + v + "' (a whole number from 0 to 100)");
      // The value is at most 100 here, so the narrowing loses nothing.
      o.level = static_cast<std::uint8_t>(*n);
    } else if (opt.name == "format") {
      // The lower-case copy is what gets stored, because the word also becomes the file extension:
      // --format=JPEG turns a.png into a-compressed.jpeg. The error text quotes the value as it
      // was typed.
      std::string word = v;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!compression::parse_format_word(word)) return fail("invalid format '" + v + "' (jpg, jpeg, png, webp or avif)");
      o.plan.format = word;
    } else if (opt.name == "long-edge") {
      auto n = parse_whole_number(v, pipeline::kMaxLongEdge);
      // The parser checks only the upper bound, so the lower one is tested here.
      if (!n || *n < pipeline::kMinLongEdge) {
        return fail("invalid long edge '" + v + "' (a whole number of pixels from 16 to 65535)");
      }
      o.output.long_edge = static_cast<std::uint32_t>(*n);
    } else if (opt.name == "keep-metadata") {
      // Only the strictest policy is loosened, so --keep-location wins in either order: a
      // --keep-metadata that follows it finds KeepAll and leaves it alone.
      if (o.output.metadata == pipeline::MetadataPolicy::RemoveAll) {
        o.output.metadata = pipeline::MetadataPolicy::KeepWithoutLocation;
      }
    } else if (opt.name == "keep-location") {
      o.output.metadata = pipeline::MetadataPolicy::KeepAll;
    } else if (opt.name == "preserve") {
      o.preserve = true;
    } else if (opt.name == "out") {
      if (v.empty()) return fail("invalid folder '' for --out");
      o.plan.out_dir = v;
    } else if (opt.name == "recursive") {
      o.plan.recursive = true;
    } else if (opt.name == "jobs") {
      auto n = parse_whole_number(v, 1024);
      // Zero passes the parser and is refused here, while 1025 is above the maximum and already
      // comes back empty.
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
  // Help needs no inputs, so only a real run is refused for having none.
  if (!o.help && o.inputs.empty()) return fail("no input files");
  return o;
}

// Stops a run on SIGINT or SIGTERM without losing what it did: the signals are taken by a
// thread of their own (blocked everywhere else, so set before any other thread starts); on
// one it waits for the writes in progress, lets the statistics writer store every file
// written, and ends the process by the same signal. Writes hold the gate shared.
class SignalStop {
 public:
  SignalStop() {
    // The watcher inherits this mask, and sigtimedwait needs it: a signal has to be blocked to be
    // waited for instead of being delivered. The earlier mask is saved for the destructor.
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }

  // Starts watching; on_stop runs on the watcher thread with the gate held exclusively.
  void watch(std::function<void()> on_stop) {
    watcher_ = std::thread([this, on_stop = std::move(on_stop)] {
      // A wait without a signal ends after a tenth of a second with -1, and the loop then looks at
      // done_ again. The join in the destructor can therefore take about that long.
      const timespec tick{0, 100'000'000};
      while (!done_.load()) {
        const int sig = ::sigtimedwait(&set_, nullptr, &tick);
        if (sig <= 0) continue;
        // Waits until no write holds the gate shared and keeps new ones out. It is held until the
        // process ends, so no file can be written after on_stop has stored the statistics.
        std::unique_lock hold(gate_);
        on_stop();
        std::fflush(stdout);
        std::fflush(stderr);
        // With the default action back in place, raise ends the process as killed by that signal,
        // which the parent can tell apart from an ordinary exit status.
        std::signal(sig, SIG_DFL);
        // The signal is blocked in this thread as well, and raise would only leave it pending.
        // Unblocking just this one lets it take effect at once.
        sigset_t only{};
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);  // not reached
      }
    });
  }

  std::shared_mutex& gate() { return gate_; }

  ~SignalStop() {
    // The order matters: the watcher is told to end, then joined, and only then does the old mask
    // return. A signal still pending at that point is delivered with its usual effect. The
    // joinable test covers an object on which watch was never called.
    done_.store(true);
    if (watcher_.joinable()) watcher_.join();
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  // Atomic because the destroying thread sets it while the watcher reads it.
  std::atomic<bool> done_{false};
  std::shared_mutex gate_;
  std::thread watcher_;
};

// Queues one compression; its result comes to done on a worker thread.
void schedule(runtime::AsyncRuntime& rt, const std::string& path, const Options& opts,
              std::function<void(Result<CompressionResult>)> done) {
  pipeline::schedule_compression(rt, {path, opts.level, opts.plan.format, {}, opts.output}, std::move(done));
}

}  // namespace

// Runs in phases: parse, plan, then compress. Status 2 is returned only before any folder is made,
// the database opened or a thread started. After that each job is recorded under its index, and
// one failed record does not stop the others.
int run_compress(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup, const RuntimeFn& engine) {
  auto opts = parse(args);
  if (!opts) return usage_error("compress", opts.error());
  if (opts->help) {
    std::fputs(kHelp, out);
    return 0;
  }
  diagnostics::set_informational(opts->verbose);

  if (opts->plan.out_dir) {
    std::error_code ec;
    // A folder that does not exist yet passes this test and is created further down, after the
    // plan has been accepted.
    if (fs::exists(*opts->plan.out_dir, ec) && !fs::is_directory(*opts->plan.out_dir, ec)) {
      return usage_error("compress", "--out " + *opts->plan.out_dir + " is not a directory");
    }
  }
  auto jobs = plan(opts->inputs, opts->plan);
  if (!jobs) return usage_error("compress", jobs.error());

  // Both streams have to be terminals, so redirecting standard error alone, as with 2>log, already
  // makes this false.
  const bool terminals = ::isatty(fileno(out)) && ::isatty(STDERR_FILENO);
  Report report(jobs->size(), {opts->json, opts->quiet, terminals, opts->dry_run}, out, stderr);
  // A dry run leaves before the folder is created and before setup and engine are called, so it
  // opens no database and starts no runtime. The records carry no result, only the planned output,
  // error or skip.
  if (opts->dry_run) {
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const Job& j = (*jobs)[i];
      report.record(i, {j.source, j.output, std::nullopt, j.error, j.skipped});
    }
    return report.finish() ? 0 : 1;
  }

  if (opts->plan.out_dir) {
    std::error_code ec;
    fs::create_directories(*opts->plan.out_dir, ec);
    // A folder that exists already is not an error for create_directories. A real failure gives 1
    // and not 2, since the command line itself was right.
    if (ec) {
      std::fprintf(stderr, "pixmint compress: cannot create %s: %s\n", opts->plan.out_dir->c_str(), ec.message().c_str());
      return 1;
    }
  }

  // Has to stand before the three calls below that may start threads: a new thread inherits the
  // signal mask of the one that creates it.
  SignalStop stop;
  runtime::init_parallel_pool();
  auto state = setup();
  // The shared pointer is captured by value on purpose. The local state is destroyed before stop,
  // whose watcher may still be running then, and this copy keeps the object alive for it.
  stop.watch([state] {
    // Every file written so far has its event queued: store them all.
    state->teardown();
  });
  auto& rt = engine();
  if (opts->jobs || opts->memory) {
    // Starts from the current limits so that an option not given keeps its value: --jobs=2 alone
    // changes max_running and leaves the memory budget as it was.
    runtime::AdmissionLimits limits = rt.limits();
    if (opts->jobs) limits.max_running = *opts->jobs;
    if (opts->memory) limits.memory_budget = *opts->memory;
    rt.set_limits(limits);
  }

  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const Job& job = (*jobs)[i];
    // A job that failed in planning or is to be skipped is recorded here and never scheduled; the
    // others are recorded by their callback. Each index thus has one place that reports it.
    if (!job.error.empty() || job.skipped) {
      report.record(i, {job.source, job.output, std::nullopt, job.error, job.skipped});
      continue;
    }
    // The index is captured by value because the loop moves on before the callback runs. The rest
    // is captured by reference, so these locals must stay alive until the last callback is done.
    schedule(rt, job.source, *opts, [&, i](Result<CompressionResult> result) {
      const Job& j = (*jobs)[i];
      FileOutcome o{j.source, j.output, std::nullopt, {}, false};
      if (!result) {
        o.error = result.error();
      } else {
        // A file written is counted before a signal can end the run.
        std::shared_lock writing(stop.gate());
        auto written = write_output(o.output, result->compressed_bytes, opts->plan.force, j.source);
        // Drops the bytes as soon as they are on disk. The remaining result moves into the report
        // below and would otherwise take them along.
        result->compressed_bytes = {};
        if (written && opts->preserve) {
          // A failure here is only a warning: the file is written and still counts as a success.
          // The status was taken in planning, before the source was read.
          if (auto kept = keep_source_times(o.output, j.status); !kept) {
            std::fprintf(stderr, "Warning: %s\n", kept.error().c_str());
          }
        }
        if (written) {
          // Sent while the gate is held, so a file on disk has its event queued before the watcher
          // can tear the state down. It also has to come before the move below, which empties
          // result.
          state->analytics_writer->send({result->output_format, result->original_size, result->compressed_size});
          o.result = std::move(*result);
        } else {
          o.error = written.error();
        }
      }
      // The gate is released by now, so a slow terminal does not delay a stop. A signal arriving
      // just here can end the run with the file counted but not yet printed.
      report.record(i, std::move(o));
    });
  }
  // Comes before the totals, the teardown and the return, because the callbacks use report, jobs,
  // state and stop by reference.
  report.wait();
  const bool ok = report.finish();
  state->teardown();
  return ok ? 0 : 1;
}

}  // namespace cli
