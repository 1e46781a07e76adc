#pragma once
// The async runtime: a worker queue (a fixed set of threads for command bodies, replies and
// other small work) and a blocking pool for image work. Blocking work waits in two lanes, each
// in order of arrival, and is admitted by AdmissionLimits: it starts while the estimated
// working set of all the jobs running fits the one memory budget, always at least one job at
// a time, and never more than max_running of one lane at once. The prompt lane (pictures
// someone waits to see) goes first when memory is short, and its threads keep the normal
// priority where the batch lane's (compressions) give way to the window; neither lane takes
// the other's slots, so a long batch does not hold a picture back beyond what memory demands.
// A waiting job can be cancelled by its key; a running one always finishes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "runtime/admission.hpp"

namespace runtime {

enum class Lane : std::uint8_t { Batch, Prompt };

// What one blocking job asks of the admission.
struct Admission {
  std::uint64_t cost = 0;  // estimated working set in bytes
  std::string key;         // for cancel_waiting; empty: not cancellable by key
  Lane lane = Lane::Batch;
};

// How a blocking job ended, handed to its completion.
struct JobEnd {
  enum class Kind { Finished, Panicked, Cancelled } kind = Kind::Finished;
  std::string message;  // Panicked: "task {id} panicked ..."; Cancelled: the reason given
};

class AsyncRuntime {
 public:
  // workers: fixed worker count (at least 1).
  AsyncRuntime(std::size_t workers, AdmissionLimits limits);
  ~AsyncRuntime();  // cancels waiting blocking work, awaits running work, joins the workers
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs task on a worker thread.
  void spawn(std::function<void()> task);

  // Queues work for the blocking pool; once it has run, done runs on a worker thread with
  // its value, with "Task join error: task {id} panicked ..." when it threw, or with the
  // reason when it was cancelled before it started.
  template <typename T>
  void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> done, Admission admission = {}) {
    auto result = std::make_shared<Result<T>>(fail(""));
    auto run = [result, work = std::move(work)] { *result = work(); };
    spawn_blocking_raw(std::move(admission), std::move(run),
                       [result, done = std::move(done)](const JobEnd& end) {
                         switch (end.kind) {
                           case JobEnd::Kind::Finished: return done(std::move(*result));
                           case JobEnd::Kind::Panicked: return done(fail("Task join error: " + end.message));
                           case JobEnd::Kind::Cancelled: return done(fail(end.message));
                         }
                       });
  }

  // New limits apply to work admitted from now on; running work is not stopped.
  void set_limits(AdmissionLimits limits);
  AdmissionLimits limits() const;

  // Drops waiting jobs whose key is key (cancel_all_waiting: every waiting job); their
  // completions run with reason. Returns how many were dropped.
  std::size_t cancel_waiting(std::string_view key, const std::string& reason);
  std::size_t cancel_all_waiting(const std::string& reason);

  // For tests and benchmarks.
  struct Load {
    std::size_t threads = 0;         // blocking threads alive
    std::size_t running = 0;         // jobs admitted and not yet finished
    std::size_t waiting = 0;         // jobs queued for admission
    std::uint64_t running_cost = 0;  // summed cost of the running jobs
    std::uint64_t admitted = 0;      // jobs started since the runtime began
  };
  Load load() const;
  std::size_t blocking_threads() const { return load().threads; }

 private:
  using Work = std::function<void()>;
  using Done = std::function<void(const JobEnd&)>;
  void spawn_blocking_raw(Admission admission, Work work, Done done);

  class WorkerQueue;
  class BlockingPool;
  std::unique_ptr<WorkerQueue> workers_;
  std::unique_ptr<BlockingPool> blocking_;
};

// The worker count a runtime gets by default: the processors, at least 2.
std::size_t default_worker_count();

}  // namespace runtime
