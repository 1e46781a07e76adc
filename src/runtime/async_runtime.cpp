#include "runtime/async_runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "runtime/parallel_pool.hpp"

namespace runtime {

namespace {
constexpr auto kBlockingIdle = std::chrono::seconds(10);  // an idle blocking thread ends after this
}

struct AsyncRuntime::Impl {
  // Worker side.
  std::mutex wm;
  std::condition_variable wcv;
  std::deque<std::function<void()>> wqueue;
  std::vector<std::thread> workers;
  bool stopping = false;

  // Blocking side.
  struct Job {
    std::uint64_t id;
    Work work;
    Done done;
  };
  std::mutex bm;
  std::condition_variable bcv;
  std::condition_variable bdone;
  std::deque<Job> bqueue;
  std::size_t blocking_limit;
  std::size_t bthreads = 0;
  std::size_t bidle = 0;
  std::atomic<std::uint64_t> next_id{1};

  void worker_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(wm);
        wcv.wait(lock, [&] { return stopping || !wqueue.empty(); });
        if (wqueue.empty()) return;
        task = std::move(wqueue.front());
        wqueue.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A command body must never take a worker down with it.
      }
    }
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(wm);
      wqueue.push_back(std::move(task));
    }
    wcv.notify_one();
  }

  void blocking_loop() {
    std::unique_lock lock(bm);
    for (;;) {
      ++bidle;
      const bool got = bcv.wait_for(lock, kBlockingIdle, [&] { return stopping_blocking || !bqueue.empty(); });
      --bidle;
      if (!got || bqueue.empty()) break;
      Job job = std::move(bqueue.front());
      bqueue.pop_front();
      lock.unlock();
      run_job(job);
      lock.lock();
    }
    --bthreads;
    bdone.notify_all();
  }

  void run_job(Job& job) {
    std::string panic;
    bool failed = false;
    try {
      job.work();
    } catch (const std::exception& e) {
      failed = true;
      panic = e.what();
    } catch (...) {
      failed = true;
    }
    std::shared_ptr<std::string> err;
    if (failed) {
      err = std::make_shared<std::string>("task " + std::to_string(job.id) + " panicked");
      if (!panic.empty()) *err += " with message " + text::quoted(panic);
    }
    post([done = std::move(job.done), err] { done(err.get()); });
  }

  bool stopping_blocking = false;
};

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_limit) : impl_(std::make_unique<Impl>()) {
  impl_->blocking_limit = blocking_limit < 1 ? 1 : blocking_limit;
  if (workers < 1) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this, i] {
      const std::string name = "pixmint-work-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      impl_->worker_loop();
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::unique_lock lock(impl_->bm);
    // Work not yet started is cancelled; work in progress is awaited.
    while (!impl_->bqueue.empty()) {
      auto job = std::move(impl_->bqueue.front());
      impl_->bqueue.pop_front();
      auto err = std::make_shared<std::string>("task " + std::to_string(job.id) + " was cancelled");
      impl_->post([done = std::move(job.done), err] { done(err.get()); });
    }
    impl_->stopping_blocking = true;
    impl_->bcv.notify_all();
    impl_->bdone.wait(lock, [&] { return impl_->bthreads == 0; });
  }
  {
    std::lock_guard lock(impl_->wm);
    impl_->stopping = true;
  }
  impl_->wcv.notify_all();
  for (auto& t : impl_->workers) t.join();
}

void AsyncRuntime::spawn(std::function<void()> task) { impl_->post(std::move(task)); }

void AsyncRuntime::spawn_blocking_raw(Work work, Done done) {
  std::lock_guard lock(impl_->bm);
  impl_->bqueue.push_back({impl_->next_id.fetch_add(1), std::move(work), std::move(done)});
  if (impl_->bidle < impl_->bqueue.size() && impl_->bthreads < impl_->blocking_limit) {
    ++impl_->bthreads;
    std::thread([this] {
      pthread_setname_np(pthread_self(), "pixmint-block");
      impl_->blocking_loop();
    }).detach();
  }
  impl_->bcv.notify_one();
}

std::size_t AsyncRuntime::blocking_threads() const {
  std::lock_guard lock(impl_->bm);
  return impl_->bthreads;
}

AsyncRuntime& async_runtime() {
  static AsyncRuntime rt(std::max<std::size_t>(2, configured_processors()), 512);
  return rt;
}

}  // namespace runtime
