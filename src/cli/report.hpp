#pragma once
// What a compress run tells its user. Results are printed in input order as soon as each
// one and those before it are done: a line per file on standard output ("SOURCE -> OUTPUT:
// message", "SOURCE -> OUTPUT: skipped, it exists (use --force to replace it)"), or one JSON
// object per file with --json, every object with the same keys (kJsonKeys; null where a
// value does not apply); failures go to standard error, or as objects with "success": false.
// Names and error texts are printed in text::escaped_name's form. On a terminal (both streams) a progress line
// is redrawn in place on standard error, and a one-line summary ends the run there.
// --quiet keeps only failures and JSON results.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/compression_result.hpp"

namespace cli {

struct FileOutcome {
  std::string source;
  std::string output;                       // the file written (or that would be, in a dry run)
  std::optional<CompressionResult> result;  // without its bytes; nothing in a dry run or on failure
  std::string error;                        // empty on success
  bool skipped = false;                     // the output existed and was kept
};

// The keys of every --json object, in their order.
inline constexpr const char* kJsonKeys[] = {"path",          "output",          "success",       "skipped",
                                            "error",         "original_size",   "compressed_size", "savings_bytes",
                                            "savings_percent", "message",       "output_format"};

// One --json object, without the line end.
std::string json_object(const FileOutcome& outcome);

// "0 Bytes", "512 Bytes", "1.5 KB", "2.25 MB": powers of 1024, at most two decimals.
std::string format_bytes(std::uint64_t bytes);

// "0:07", "12:34", "1:02:03".
std::string format_duration(std::chrono::seconds s);

// "3 files, 1.2 MB -> 800 KB, saved 400 KB (33.3%), 1 failed", with ", 2 skipped" before the
// failures when files were skipped; a total that grew reads "grew 10 KB (+5.0%)".
std::string summary_line(std::size_t written, std::uint64_t before, std::uint64_t after, std::size_t failed,
                         std::size_t skipped = 0);

// "12/300 files, 4.1 MB saved, 0:12 elapsed, 0:40 left"
std::string progress_line(std::size_t done, std::size_t total, std::uint64_t saved, std::chrono::seconds elapsed);

class Report {
 public:
  struct Settings {
    bool json = false;
    bool quiet = false;
    bool progress = false;  // draw the progress line (the caller checks the terminals)
    bool dry_run = false;
  };

  Report(std::size_t total, Settings settings, std::FILE* out, std::FILE* err);

  // Thread-safe. Each index once.
  void record(std::size_t index, FileOutcome outcome);

  // Blocks until every index is recorded, redrawing the progress line as time passes.
  void wait();

  // Clears the progress line and writes the summary. True when every file succeeded.
  bool finish();

 private:
  void print_ready();  // with mutex_ held
  void draw(bool force);  // with mutex_ held
  void clear_progress();  // with mutex_ held

  const Settings settings_;
  std::FILE* const out_;
  std::FILE* const err_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::vector<std::optional<FileOutcome>> pending_;
  std::size_t next_to_print_ = 0;
  std::size_t done_ = 0;
  std::size_t written_ = 0;
  std::size_t failed_ = 0;
  std::size_t skipped_ = 0;
  std::uint64_t before_ = 0;
  std::uint64_t after_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace cli
