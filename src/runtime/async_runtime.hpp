#pragma once
// The async runtime: a fixed set of worker threads for command bodies, and a blocking
// pool that grows on demand up to a limit for long synchronous work (compressions).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace runtime {

class AsyncRuntime {
 public:
  // workers: fixed worker count; blocking_limit: most blocking threads alive at once.
  AsyncRuntime(std::size_t workers, std::size_t blocking_limit);
  ~AsyncRuntime();  // finishes queued work, then joins every thread
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs task on a worker thread.
  void spawn(std::function<void()> task);

  // Runs work on a blocking-pool thread; then runs done on a worker thread with the
  // work's value, or with "task {id} panicked ..." when the work threw.
  template <typename T>
  void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> done) {
    auto result = std::make_shared<Result<T>>(fail(""));
    auto run = [result, work = std::move(work)] { *result = work(); };
    spawn_blocking_raw(std::move(run), [result, done = std::move(done)](const std::string* join_error) {
      if (join_error) done(fail("Task join error: " + *join_error));
      else done(std::move(*result));
    });
  }

  std::size_t blocking_threads() const;

 private:
  using Work = std::function<void()>;
  using Done = std::function<void(const std::string* join_error)>;
  void spawn_blocking_raw(Work work, Done done);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime, created on first use (workers = processors, at least 2).
AsyncRuntime& async_runtime();

}  // namespace runtime
