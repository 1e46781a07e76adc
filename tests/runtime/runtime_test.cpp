/*
 * Exercises the parallel pool, the AsyncRuntime that runs blocking jobs on its own threads, and
 * the admission rules that decide when a waiting job may start. Jobs go in through spawn_blocking
 * with a body and a completion callback; the callback gets a Result, which holds either the value
 * or an error text. The admission tests use Gated, whose jobs hold until released, so a test can
 * look at what runs and what waits at a chosen moment. The pool configuration, the background
 * priority and the budget variable belong to the whole process, so tests that change them affect
 * later ones.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "runtime/admission.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/parallel_pool.hpp"
#include "runtime/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TEST(ParallelPool, NamedThreadsAndSecondConfigurationWarns) {
  testing::internal::CaptureStderr();
  // The first call must be the first in the process: if anything had configured the pool earlier,
  // this would already return false.
  EXPECT_TRUE(runtime::configure_parallel_pool(2));
  EXPECT_FALSE(runtime::configure_parallel_pool(2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: "), std::string::npos) << err;

  std::mutex m;
  std::set<std::string> names;
  std::atomic<bool> pool_ran{false};
  const auto caller = std::this_thread::get_id();
  runtime::parallel_for(0, 64, [&](std::size_t) {
    // Linux limits a thread name to 16 bytes with the terminating zero; "pixmint-par-0" takes 14.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::this_thread::get_id() != caller) {
      pool_ran = true;
    } else {
      // The caller holds its task until a pool thread has taken one, so the names below are
      // never judged on the caller's alone.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!pool_ran && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Tasks run on several threads at once, and std::set does not allow concurrent inserts.
    std::lock_guard lock(m);
    names.insert(name);
  });
  ASSERT_TRUE(pool_ran) << "no pool thread ran a task";
  std::size_t pool_threads = 0;
  for (const auto& n : names) {
    // The caller may help; every pool thread carries the prefix and an index.
    if (n.rfind("pixmint-par-", 0) != 0) continue;
    ++pool_threads;
    EXPECT_TRUE(n == "pixmint-par-0" || n == "pixmint-par-1") << n;
  }
  EXPECT_GE(pool_threads, 1u) << "the pool's threads carry no name";
  EXPECT_GE(runtime::configured_processors(), 1u);
}

// In the window, compressions yield to the interface: their threads run four steps nicer than
// the rest; without background priority (the command line) they run as everything else.
TEST(AsyncRuntime, BlockingWorkYieldsOnlyWhenAskedTo) {
  const auto niceness = [] {
    errno = 0;
    // On Linux niceness belongs to the thread, so asking with the thread's own id reads the worker
    // and not the main thread.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  const int base = niceness();
  for (const bool background : {false, true}) {
    // The flag is set before the runtime is built, and each pass builds a new one, so no thread
    // from the earlier pass can serve this one.
    runtime::set_background_priority(background);
    runtime::AsyncRuntime rt(1, {UINT64_MAX, 1});
    std::promise<Result<int>> p;
    rt.spawn_blocking<int>(niceness, [&](Result<int> r) { p.set_value(std::move(r)); });
    // Niceness ends at 19 on Linux: from a base of 17, four steps would give 21 and the thread
    // stays at 19.
    EXPECT_EQ(p.get_future().get().value(), background ? std::min(19, base + 4) : base) << background;
  }
  // Put back for the tests that follow in the same process.
  runtime::set_background_priority(false);
}

TEST(AsyncRuntime, PanicInBlockingWorkBecomesJoinError) {
  runtime::AsyncRuntime rt(2, {UINT64_MAX, 4});
  std::promise<Result<int>> p;
  // The exception must not escape the worker thread, which would end the process; it has to arrive
  // in the callback as an error.
  rt.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                         [&](Result<int> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Task join error: task ")) << r.error();
  EXPECT_NE(r.error().find("panicked with message \"boom\""), std::string::npos) << r.error();

  // The runtime keeps serving after a failure.
  std::promise<Result<int>> q;
  // A second promise is needed because a promise can be fulfilled only once.
  rt.spawn_blocking<int>([] { return 7; }, [&](Result<int> v) { q.set_value(std::move(v)); });
  EXPECT_EQ(q.get_future().get().value(), 7);
}

TEST(AsyncRuntime, BlockingPoolGrowsUpToItsLimit) {
  runtime::AsyncRuntime rt(1, {UINT64_MAX, 3});
  std::atomic<int> running{0}, peak{0};
  std::promise<void> release;
  // Several jobs wait on the same release, which a plain future does not allow; each lambda copies
  // the shared one.
  auto gate = release.get_future().share();
  std::atomic<int> finished{0};
  std::promise<void> all;
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking<int>(
        [&, gate] {
          const int now = ++running;
          int p = peak.load();
          // Raises peak to now without a lock. A failed exchange reloads p, so the loop ends once
          // this thread has stored its value or another has stored one at least as high.
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          gate.wait();
          --running;
          return 0;
        },
        [&](Result<int>) {
          // The increment is atomic, so exactly one callback sees 6 and set_value is called once.
          if (++finished == 6) all.set_value();
        });
  }
  while (peak.load() < 3) std::this_thread::yield();
  // Leaves time for a fourth job to start if the limit did not hold; without the pause the check
  // could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peak.load(), 3);
  EXPECT_LE(rt.blocking_threads(), 3u);
  release.set_value();
  all.get_future().wait();
}

namespace {

// Blocking jobs that hold until released, recording the order in which they start and the
// most that ran at once.
struct Gated {
  // The jobs keep a pointer to this object, so a test must release every job and call wait_ended
  // before its Gated goes out of scope.
  runtime::AsyncRuntime rt;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> started;
  std::vector<std::string> errors;
  // Ids stay in the set, so a job may be released before it has started; it then passes its wait
  // at once.
  std::set<int> released;
  // ended counts completions of either kind, finished or cancelled, while running and peak count
  // only bodies that started.
  int running = 0, peak = 0, ended = 0;

  explicit Gated(runtime::AdmissionLimits limits) : rt(2, limits) {}

  void add(int id, std::uint64_t cost, std::string key = {}, runtime::Lane lane = runtime::Lane::Batch) {
    rt.spawn_blocking<int>(
        [this, id] {
          std::unique_lock lock(m);
          started.push_back(id);
          peak = std::max(peak, ++running);
          cv.notify_all();
          // Waiting gives up the mutex, so other jobs can start and record themselves while this
          // one holds.
          cv.wait(lock, [&] { return released.count(id) > 0; });
          --running;
          return id;
        },
        [this](Result<int> r) {
          // This also runs for a job cancelled while waiting: its body never ran, and the error
          // text is all it leaves.
          std::lock_guard lock(m);
          if (!r) errors.push_back(r.error());
          ++ended;
          cv.notify_all();
        },
        {cost, std::move(key), lane});
  }
  void wait_started(std::size_t n) {
    // ASSERT_TRUE in a helper leaves only the helper. After a timeout the test is marked as failed
    // but goes on.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= n; }));
  }
  void release(int id) {
    std::lock_guard lock(m);
    released.insert(id);
    // All jobs share one condition variable, so all are woken and each checks for its own id.
    cv.notify_all();
  }
  void wait_ended(int n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended >= n; }));
  }
  std::vector<int> started_now() {
    // The pause gives a job that should still be waiting the time to show up if it was admitted by
    // mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard lock(m);
    return started;
  }
};

}  // namespace

TEST(Admission, StartsInArrivalOrderWhileTheBudgetHolds) {
  Gated g({100, 8});
  g.add(1, 60);
  g.add(2, 30);
  g.add(3, 20);  // 60 + 30 + 20 > 100: waits, and so does everything behind it
  g.add(4, 1);
  g.wait_started(2);
  auto first = g.started_now();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int>{1, 2}));
  EXPECT_EQ(g.rt.load().running_cost, 90u);
  // Job 4 costs 1 and would fit beside 90, but it may not overtake job 3.
  EXPECT_EQ(g.rt.load().waiting, 2u);
  g.release(2);
  g.wait_started(4);  // 60 + 20 + 1 fits; 3 and 4 start together, on threads of their own
  auto started = g.started_now();
  std::sort(started.begin(), started.begin() + 2);  // admitted together, so either came first
  std::sort(started.begin() + 2, started.end());
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4}));
  for (int id : {1, 3, 4}) g.release(id);
  g.wait_ended(4);
  EXPECT_TRUE(g.errors.empty());
}

TEST(Admission, AJobAboveTheBudgetRunsAlone) {
  Gated g({100, 8});
  g.add(1, 10);
  g.add(2, 500);
  g.add(3, 10);
  g.wait_started(1);
  // Job 3 would fit here, 10 + 10, yet it stays behind job 2, which needs the runtime to itself.
  EXPECT_EQ(g.started_now(), (std::vector<int>{1}));
  g.release(1);
  g.wait_started(2);
  EXPECT_EQ(g.started_now(), (std::vector<int>{1, 2}));  // alone, and 3 waits behind it
  g.release(2);
  g.release(3);
  g.wait_ended(3);
  EXPECT_EQ(g.peak, 1);
}

TEST(Admission, NeverMoreThanMaxRunningAndLimitsCanChange) {
  Gated g({UINT64_MAX, 2});
  for (int id = 1; id <= 5; ++id) g.add(id, 0);
  g.wait_started(2);
  EXPECT_EQ(g.started_now().size(), 2u);
  // Raising the limit has to start a waiting job by itself: none of the running ones has been
  // released at this point.
  g.rt.set_limits({UINT64_MAX, 3});
  g.wait_started(3);
  EXPECT_EQ(g.started_now().size(), 3u);
  for (int id = 1; id <= 5; ++id) g.release(id);
  g.wait_ended(5);
  EXPECT_EQ(g.peak, 3);
  EXPECT_LE(g.rt.blocking_threads(), 3u);
}

TEST(Admission, CancellingDropsOnlyWaitingJobsWithTheKey) {
  Gated g({UINT64_MAX, 1});
  g.add(1, 0, "a");
  g.add(2, 0, "a");
  g.add(3, 0, "b");
  g.add(4, 0, "a");
  g.wait_started(1);
  // Jobs 2 and 4 are dropped; job 1 has the same key but is already running and is not counted.
  EXPECT_EQ(g.rt.cancel_waiting("a", "Compression cancelled"), 2u);  // 1 runs: it finishes
  // Job 3 is still waiting, so the 0 shows that an empty key does not mean every job.
  EXPECT_EQ(g.rt.cancel_waiting("", "x"), 0u);
  // The two cancelled jobs end while job 1 still holds the only slot: their callbacks do not wait
  // for a turn.
  g.wait_ended(2);
  g.release(1);
  g.wait_started(2);
  EXPECT_EQ(g.started_now(), (std::vector<int>{1, 3}));
  g.release(3);
  g.wait_ended(4);
  EXPECT_EQ(g.errors, (std::vector<std::string>{"Compression cancelled", "Compression cancelled"}));
  EXPECT_EQ(g.rt.cancel_all_waiting("x"), 0u);
}

// Pictures someone waits for share the memory budget with compressions: they go first when
// memory is short, have slots of their own, and no compression slips past one that waits.
TEST(Admission, ThePromptLaneSharesTheBudgetAndGoesFirst) {
  constexpr auto kPrompt = runtime::Lane::Prompt;
  {
    SCOPED_TRACE("first when memory frees");
    Gated g({100, 1});
    g.add(1, 60);
    g.wait_started(1);
    g.add(2, 60);
    g.add(3, 60, {}, kPrompt);
    EXPECT_EQ(g.started_now(), (std::vector<int>{1})) << "neither fits beside the first";
    g.release(1);
    g.wait_started(2);
    // Job 2 arrived earlier, but the prompt job takes the freed memory; 60 + 60 is over 100, so
    // job 2 waits for it as well.
    EXPECT_EQ(g.started_now(), (std::vector<int>{1, 3}));
    g.release(3);
    g.wait_started(3);
    g.release(2);
    g.wait_ended(3);
  }
  {
    SCOPED_TRACE("slots of its own");
    Gated g({100, 1});
    g.add(1, 10);
    g.add(2, 10);
    g.add(3, 10, {}, kPrompt);
    g.wait_started(2);
    auto started = g.started_now();
    std::sort(started.begin(), started.end());
    // max_running is 1 for each lane: jobs 1 and 3 run together, and job 2 waits for the batch
    // slot although 30 in all would fit the budget.
    EXPECT_EQ(started, (std::vector<int>{1, 3})) << "one of each lane";
    for (int id : {1, 2, 3}) g.release(id);
    g.wait_ended(3);
  }
  {
    SCOPED_TRACE("no compression slips past a picture waiting for memory");
    Gated g({100, 2});
    g.add(1, 60);
    g.wait_started(1);
    g.add(2, 50, {}, kPrompt);
    g.add(3, 10);  // would fit beside the first
    // Job 2 does not fit, 60 + 50 = 110. Job 3 would, 60 + 10 = 70, but letting it in could keep
    // the picture waiting longer.
    EXPECT_EQ(g.started_now(), (std::vector<int>{1}));
    g.release(1);
    g.wait_started(3);  // both fit now; which body runs first is the scheduler's choice
    g.release(2);
    g.release(3);
    g.wait_ended(3);
    // All three jobs have ended by now, so admitted is a running total and not the number of jobs
    // at work.
    EXPECT_EQ(g.rt.load().admitted, 3u);
  }
}

TEST(Admission, ByteSizes) {
  struct Case {
    const char* text;
    std::uint64_t bytes;  // 0: refused
  } cases[] = {
      {"1500000", 1500000}, {"512K", 512 * 1024}, {"512M", 512ull << 20}, {"1.5G", 3ull << 29},
      {"2GiB", 2ull << 30}, {"1g", 1ull << 30},   {"0", 0},              {"", 0},
      {"-1G", 0},           {"12X", 0},           {"G", 0},              {"1.5.5M", 0},
  };
  for (const auto& c : cases) {
    auto v = runtime::parse_byte_size(c.text);
    // Zero marks a refusal in the table, which works because "0" itself must be refused. The
    // suffixes count in powers of 1024: 1.5G is 3 * 2^29 bytes.
    if (c.bytes == 0) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(*v, c.bytes) << c.text;
    }
  }
}

TEST(Admission, BudgetFromTheEnvironment) {
  ::setenv(runtime::kMemoryBudgetVariable, "300M", 1);
  EXPECT_EQ(runtime::default_admission_limits().memory_budget, 300ull << 20);
  ::setenv(runtime::kMemoryBudgetVariable, "lots", 1);
  testing::internal::CaptureStderr();
  const auto limits = runtime::default_admission_limits();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: ignoring PIXMINT_MEMORY_BUDGET"), std::string::npos);
  // A value that cannot be parsed is dropped with a warning, and the default used in its place is
  // at least 256 MiB with at least one job running.
  EXPECT_GE(limits.memory_budget, 256ull << 20);
  EXPECT_GE(limits.max_running, 1u);
  ::unsetenv(runtime::kMemoryBudgetVariable);
}
