#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "runtime/async_runtime.hpp"
#include "runtime/parallel_pool.hpp"

TEST(ParallelPool, NamedThreadsAndSecondConfigurationWarns) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(runtime::configure_parallel_pool(2));
  EXPECT_FALSE(runtime::configure_parallel_pool(2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: "), std::string::npos) << err;

  std::mutex m;
  std::set<std::string> names;
  runtime::parallel_for(0, 64, [&](std::size_t) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(m);
    names.insert(name);
  });
  for (const auto& n : names) {
    // The caller may help; every pool thread carries the prefix and an index.
    if (n.rfind("pixmint-par-", 0) == 0) EXPECT_TRUE(n == "pixmint-par-0" || n == "pixmint-par-1") << n;
  }
  EXPECT_GE(runtime::configured_processors(), 1u);
}

TEST(AsyncRuntime, PanicInBlockingWorkBecomesJoinError) {
  runtime::AsyncRuntime rt(2, 4);
  std::promise<Result<int>> p;
  rt.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                         [&](Result<int> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Task join error: task ")) << r.error();
  EXPECT_NE(r.error().find("panicked with message \"boom\""), std::string::npos) << r.error();

  // The runtime keeps serving after a failure.
  std::promise<Result<int>> q;
  rt.spawn_blocking<int>([] { return 7; }, [&](Result<int> v) { q.set_value(std::move(v)); });
  EXPECT_EQ(q.get_future().get().value(), 7);
}

TEST(AsyncRuntime, BlockingPoolGrowsUpToItsLimit) {
  runtime::AsyncRuntime rt(1, 3);
  std::atomic<int> running{0}, peak{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> finished{0};
  std::promise<void> all;
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking<int>(
        [&, gate] {
          const int now = ++running;
          int p = peak.load();
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          gate.wait();
          --running;
          return 0;
        },
        [&](Result<int>) {
          if (++finished == 6) all.set_value();
        });
  }
  while (peak.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peak.load(), 3);
  EXPECT_LE(rt.blocking_threads(), 3u);
  release.set_value();
  all.get_future().wait();
}
