// The statistics writer on a real WAL database file: sustained events per second through
// batches of 50, and how long a statistics read takes while batches are being committed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "analytics/analytics.hpp"
#include "analytics/batch_writer.hpp"
#include "database/database.hpp"

namespace {

namespace fs = std::filesystem;
using analytics::Analytics;
using analytics::BatchedAnalyticsWriter;

// A fresh database in a scratch folder, with the writer's and the migration's lines kept
// off the terminal. On disk (the temporary directory) every commit waits for its fsync; in
// memory (/dev/shm) what is left is the CPU cost of the statements.
class Scratch {
 public:
  explicit Scratch(bool in_memory = false) {
    const fs::path base = in_memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "pixmint-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    std::fflush(stderr);
    std::fflush(stdout);
    saved_err_ = ::dup(STDERR_FILENO);
    saved_out_ = ::dup(STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDERR_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::close(devnull);
    auto db = database::Database::open((dir_ / "pixmint.db").string());
    if (!db) std::abort();
    db_ = *db;
  }
  ~Scratch() {
    db_.reset();
    std::fflush(stdout);
    ::dup2(saved_err_, STDERR_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_err_);
    ::close(saved_out_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::shared_ptr<database::Database>& db() const { return db_; }

 private:
  fs::path dir_;
  int saved_err_ = -1;
  int saved_out_ = -1;
  std::shared_ptr<database::Database> db_;
};

// Events sent in a burst, written in batches of 50, until shutdown has stored them all.
// Argument 0: the database on disk; 1: on a memory file system (no fsync cost).
void BM_WriterSustained(benchmark::State& state) {
  constexpr int events = 5000;
  Scratch scratch(state.range(0) != 0);
  std::int64_t total = 0;
  for (auto _ : state) {
    auto writer = BatchedAnalyticsWriter::create(scratch.db());
    if (!writer) return state.SkipWithError(writer.error().c_str());
    for (int i = 0; i < events; ++i) (*writer)->send({i % 3 ? "webp" : "jpg", 200000, 80000});
    (*writer)->shutdown();
    total += events;
  }
  auto recorded = Analytics::get_total_compressions(*scratch.db());
  if (!recorded || *recorded != total) state.SkipWithError("events lost");
  state.SetItemsProcessed(total);
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterSustained)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Latency of one statistics read, with the writer idle (0) or committing batches of 50 as
// fast as a feeder thread can supply them (1).
void BM_ReadWhileCommitting(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  Scratch scratch;
  auto writer = BatchedAnalyticsWriter::create(scratch.db());
  if (!writer) return state.SkipWithError(writer.error().c_str());
  std::atomic<bool> feeding{busy};
  std::thread feeder([&] {
    while (feeding.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 50; ++i) (*writer)->send({"png", 5000, 3000});
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto total = Analytics::get_average_compression_percent(*scratch.db());
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
    if (!total) return state.SkipWithError(total.error().c_str());
    worst = std::max(worst, took.count());
  }
  feeding = false;
  feeder.join();
  (*writer)->shutdown();
  state.counters["worst_us"] = worst;
}
BENCHMARK(BM_ReadWhileCommitting)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
