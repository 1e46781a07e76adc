/*
 * Keeps one TBB arena for the process and runs data-parallel work inside it. The first use builds
 * the arena if start-up has not, under a mutex that also guards the pool pointer. Building ends
 * only after the threads have been drawn in and named, or the wait for them has run out. Callers
 * then hand their work to the arena and block until it is done.
 */
#include "runtime/parallel_pool.hpp"
#include "runtime/thread_priority.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "common/diagnostics.hpp"

namespace runtime {

namespace {

constexpr const char* kThreadPrefix = "pixmint-par-";

// Names each worker thread the first time it enters the arena, in order of arrival.
class Namer : public tbb::task_scheduler_observer {
 public:
  explicit Namer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~Namer() override { observe(false); }

  // Priority is applied on each entry, ahead of the name check, so a thread that first came in
  // before background priority was turned on still gets it later. Application threads that join
  // the arena keep their own name and priority.
  void on_scheduler_entry(bool worker) override {
    thread_local bool named = false;
    if (worker) apply_background_priority();
    if (!worker || named) return;
    named = true;
    // Linux allows 15 characters in a thread name; the prefix takes 12, leaving three digits.
    const std::string name = kThreadPrefix + std::to_string(next_.fetch_add(1));
    pthread_setname_np(pthread_self(), name.c_str());
  }

 private:
  std::atomic<int> next_{0};
};

struct Pool {
  std::unique_ptr<tbb::global_control> control;
  std::unique_ptr<tbb::task_arena> arena;
  std::unique_ptr<Namer> namer;
};

std::mutex g_mutex;
Pool* g_pool = nullptr;  // lives for the whole process once set

// Enqueues n tasks that each hold their thread until all n have arrived; without the hold, one
// quick thread could run several of them. Both waits have a time limit, so start-up goes on even
// if fewer threads come.
void wait_for_threads(tbb::task_arena& arena, std::size_t n) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::size_t arrived = 0;
    std::size_t left = 0;
  };
  // Shared ownership, because tasks may still use the gate after this function has timed out and
  // returned.
  auto gate = std::make_shared<Gate>();
  for (std::size_t i = 0; i < n; ++i) {
    arena.enqueue([gate, n] {
      std::unique_lock lock(gate->m);
      ++gate->arrived;
      gate->cv.notify_all();
      // Hold each thread until all are in, so that n distinct threads arrive.
      gate->cv.wait_for(lock, std::chrono::seconds(2), [&] { return gate->arrived >= n; });
    });
  }
  std::unique_lock lock(gate->m);
  gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->arrived >= n; });
}

Pool& pool() {
  {
    std::lock_guard lock(g_mutex);
    if (g_pool) return *g_pool;
  }
  // Called with the mutex released, since configuring takes it again. If another thread configures
  // in between, this call returns false and the pool is there all the same.
  configure_parallel_pool(configured_processors());
  std::lock_guard lock(g_mutex);
  return *g_pool;
}

}  // namespace

std::size_t configured_processors() {
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  return n < 1 ? 1 : static_cast<std::size_t>(n);
}

bool configure_parallel_pool(std::size_t n) {
  if (n < 1) n = 1;
  std::lock_guard lock(g_mutex);
  if (g_pool) {
    std::fprintf(stderr, "Warning: could not configure the parallel thread pool (it already exists); using its defaults\n");
    return false;
  }
  auto* p = new Pool;
  // n pool threads plus the threads that wait on them.
  p->control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n + 1);
  // No slot is reserved for application threads, so workers can fill all n.
  p->arena = std::make_unique<tbb::task_arena>(static_cast<int>(n), 0);
  p->arena->initialize();
  // The observer must be in place before the threads are drawn in, or their first entry would go
  // unnamed.
  p->namer = std::make_unique<Namer>(*p->arena);
  wait_for_threads(*p->arena, n);
  g_pool = p;
  return true;
}

void init_parallel_pool() {
  const std::size_t n = configured_processors();
  configure_parallel_pool(n);
  if (diagnostics::informational()) std::fprintf(stderr, "Initialized with %zu CPU cores for parallel processing\n", n);
}

void in_parallel_pool(const std::function<void()>& fn) { pool().arena->execute(fn); }

void parallel_for(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body) {
  // An empty range returns before the pool is touched, so it does not cause one to be built.
  if (begin >= end) return;
  pool().arena->execute([&] { tbb::parallel_for(begin, end, [&](std::size_t i) { body(i); }); });
}

void parallel_invoke(const std::function<void()>& a, const std::function<void()>& b) {
  pool().arena->execute([&] { tbb::parallel_invoke(a, b); });
}

}  // namespace runtime
