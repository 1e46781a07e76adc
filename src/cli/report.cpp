/*
 * Collects the outcomes of a run, possibly from several threads, and prints them in input order.
 * record() stores an outcome in its slot of pending_ and updates the totals, then print_ready()
 * prints from next_to_print_ up to the first slot still empty. With outcomes arriving as 2, 0, 1,
 * nothing is printed at first, then 0, then 1 and 2. One mutex guards the counters, the slots and
 * the writing, so the private helpers expect it held. The calls go record() once per index,
 * wait(), then finish().
 */
#include "cli/report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "common/text.hpp"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr auto kTick = std::chrono::milliseconds(250);

// 1.50 becomes "1.5" and 2.00 becomes "2". The decimal point stops the stripping of zeros, so
// 100.00 keeps the zeros of its 100.
std::string two_decimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", whole ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 0.0);
  return buf;
}

// A failed ioctl, as when the stream is no terminal, or a width of 0 falls back to 80. The result
// is thus at least 1, which draw() needs for its width - 1.
std::size_t terminal_width(std::FILE* f) {
  winsize ws{};
  if (::ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Flushed per line so that text on the two streams, which may share one terminal, appears in the
// order it was written.
void put_line(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
  if (bytes == 0) return "0 Bytes";
  std::size_t unit = 0;
  double v = static_cast<double>(bytes);
  // 1536 is divided once and reads "1.5 KB". The bound on unit stops at the last entry, so larger
  // values stay in TB, as in "2048 TB".
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  return two_decimals(v) + " " + kUnits[unit];
}

std::string format_duration(std::chrono::seconds s) {
  const long long t = s.count() < 0 ? 0 : s.count();
  char buf[32];
  if (t >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  return buf;
}

std::string summary_line(std::size_t written, std::uint64_t before, std::uint64_t after, std::size_t failed,
                         std::size_t skipped) {
  // The totals are unsigned, so the larger one must come first in the subtraction. 2048 to 1024
  // reads "saved 1 KB (50.0%)", and equal totals read "saved 0 Bytes (0.0%)".
  const std::string change = after > before ? "grew " + format_bytes(after - before) + " (+" + percent(after - before, before) + ")"
                                            : "saved " + format_bytes(before - after) + " (" + percent(before - after, before) + ")";
  return std::to_string(written) + (written == 1 ? " file, " : " files, ") + format_bytes(before) + " -> " +
         format_bytes(after) + ", " + change + ", " +
         (skipped ? std::to_string(skipped) + " skipped, " : std::string()) + std::to_string(failed) + " failed";
}

// Success is judged by an empty error alone, so a skipped file also has "success":true. The keys
// are written by hand, and both branches on o.result must stay in step with kJsonKeys.
std::string json_object(const FileOutcome& o) {
  const bool ok = o.error.empty();
  const auto text_or_null = [](std::string& line, const std::string& v) {
    if (v.empty()) line += "null";
    else commands::json::append_string(line, text::escaped_name(v));
  };
  std::string line = "{\"path\":";
  commands::json::append_string(line, text::escaped_name(o.source));
  line += ",\"output\":";
  text_or_null(line, ok ? o.output : std::string());
  line += ok ? ",\"success\":true" : ",\"success\":false";
  line += o.skipped ? ",\"skipped\":true" : ",\"skipped\":false";
  line += ",\"error\":";
  text_or_null(line, o.error);
  if (o.result) {
    const CompressionResult& r = *o.result;
    line += ",\"original_size\":" + std::to_string(r.original_size);
    line += ",\"compressed_size\":" + std::to_string(r.compressed_size);
    line += ",\"savings_bytes\":" + std::to_string(r.savings_bytes);
    line += ",\"savings_percent\":" + text::json_number(r.savings_percent);
    line += ",\"message\":";
    commands::json::append_string(line, text::escaped_name(r.message));
    line += ",\"output_format\":";
    commands::json::append_string(line, r.output_format);
  } else {
    line += ",\"original_size\":null,\"compressed_size\":null,\"savings_bytes\":null,\"savings_percent\":null";
    line += ",\"message\":";
    if (o.skipped) commands::json::append_string(line, "skipped, it exists (use --force to replace it)");
    else line += "null";
    line += ",\"output_format\":null";
  }
  line += "}";
  return line;
}

std::string progress_line(std::size_t done, std::size_t total, std::uint64_t saved, std::chrono::seconds elapsed) {
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " files, " + format_bytes(saved) +
                     " saved, " + format_duration(elapsed) + " elapsed, ";
  if (done == 0) return line + "-:-- left";
  // Assumes that the remaining files take the average time so far: 3 of 10 done in 12 seconds is 4
  // each, so the other 7 give "0:28 left".
  const double per_file = static_cast<double>(elapsed.count()) / static_cast<double>(done);
  const auto left = std::chrono::seconds(std::llround(per_file * static_cast<double>(total - done)));
  return line + format_duration(left) + " left";
}

Report::Report(std::size_t total, Settings settings, std::FILE* out, std::FILE* err)
    : settings_(settings), out_(out), err_(err), pending_(total) {
  std::lock_guard lock(mutex_);
  draw(true);
}

void Report::record(std::size_t index, FileOutcome outcome) {
  std::lock_guard lock(mutex_);
  if (outcome.skipped) {
    ++skipped_;
  } else if (outcome.error.empty()) {
    ++written_;
    if (outcome.result) {
      before_ += outcome.result->original_size;
      after_ += outcome.result->compressed_size;
    }
  } else {
    ++failed_;
  }
  pending_[index] = std::move(outcome);
  ++done_;
  // Results go first, since printing them clears the progress line that draw() then puts back. The
  // last outcome forces the redraw, so the final count is shown.
  print_ready();
  draw(done_ == pending_.size());
  if (done_ == pending_.size()) all_done_.notify_all();
}

// The mutex is released during each wait, so record() can get in. A timeout after kTick redraws
// the line, which keeps the elapsed time moving while no file finishes. With a total of 0 it
// returns at once.
void Report::wait() {
  std::unique_lock lock(mutex_);
  while (!all_done_.wait_for(lock, kTick, [&] { return done_ == pending_.size(); })) draw(true);
}

bool Report::finish() {
  std::lock_guard lock(mutex_);
  clear_progress();
  if (!settings_.quiet) {
    if (settings_.dry_run) {
      put_line(err_, std::to_string(written_) + (written_ == 1 ? " file" : " files") + " would be written, " +
                         (skipped_ ? std::to_string(skipped_) + " skipped, " : std::string()) +
                         std::to_string(failed_) + " failed");
    } else {
      put_line(err_, summary_line(written_, before_, after_, failed_, skipped_));
    }
  }
  return failed_ == 0;
}

void Report::print_ready() {
  while (next_to_print_ < pending_.size() && pending_[next_to_print_]) {
    FileOutcome o = std::move(*pending_[next_to_print_]);
    pending_[next_to_print_].reset();
    ++next_to_print_;
    const bool ok = o.error.empty();
    if (settings_.json) {
      clear_progress();
      put_line(out_, json_object(o));
    } else if (!ok) {
      clear_progress();
      put_line(err_, "pixmint compress: " + text::escaped_name(o.source) + ": " + text::escaped_name(o.error));
    } else if (!settings_.quiet) {
      clear_progress();
      const std::string what = o.skipped  ? ": skipped, it exists (use --force to replace it)"
                               : o.result ? ": " + text::escaped_name(o.result->message)
                                          : std::string();
      put_line(out_, text::escaped_name(o.source) + " -> " + text::escaped_name(o.output) + what);
    }
  }
}

void Report::clear_progress() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  drawn_ = false;
}

void Report::draw(bool force) {
  if (!settings_.progress || settings_.quiet || settings_.dry_run) return;
  const auto now = Clock::now();
  // The limit applies only while the line is on screen. After clear_progress() drawn_ is false,
  // and the line is put back at once.
  if (!force && drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  std::string line = progress_line(done_, pending_.size(), before_ > after_ ? before_ - after_ : 0,
                                   std::chrono::duration_cast<std::chrono::seconds>(now - start_));
  const std::size_t width = terminal_width(err_);
  // A line that wrapped could not be redrawn in place, as the carriage return reaches only the
  // start of the last row. The length is taken before the escape sequence is added, because that
  // fills no columns.
  if (line.size() >= width) line.resize(width - 1);
  line = "\r\x1b[K" + line;
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  drawn_ = true;
}

}  // namespace cli
