#include "runtime/async_runtime.hpp"
#include "runtime/thread_priority.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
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

// Fixed threads taking tasks in order; a task that throws never takes its thread down.
class AsyncRuntime::WorkerQueue {
 public:
  explicit WorkerQueue(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
      threads_.emplace_back([this, i] {
        const std::string name = "pixmint-work-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        loop();
      });
    }
  }

  // Runs what is queued, then joins.
  ~WorkerQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // Tasks reply on their own failure paths; nothing more can be done here.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Jobs wait in arrival order in their lane; a lane's head starts when it fits the limits.
// Each lane has threads of its own, made on demand up to max_running, which end after a while
// without work: the batch lane's give way to the window (background priority), the prompt
// lane's do not, since someone waits for what they make. Completions go to the worker queue,
// never run on a blocking thread.
class AsyncRuntime::BlockingPool {
 public:
  BlockingPool(WorkerQueue& completions, AdmissionLimits limits) : completions_(completions) { set_limits(limits); }

  ~BlockingPool() {
    std::unique_lock lock(mutex_);
    cancel_locked([](const Job&) { return true; },
                  [](const Job& job) { return "Task join error: task " + std::to_string(job.id) + " was cancelled"; });
    stopping_ = true;
    for (auto& lane : lanes_) lane.wake.notify_all();
    ended_.wait(lock, [&] { return lanes_[kBatch].threads + lanes_[kPrompt].threads == 0; });
  }

  void submit(Admission admission, Work work, Done done) {
    std::lock_guard lock(mutex_);
    const auto lane = index(admission.lane);
    lanes_[lane].waiting.push_back({next_id_++, std::move(admission), std::move(work), std::move(done)});
    start_threads_locked();
  }

  void set_limits(AdmissionLimits limits) {
    std::lock_guard lock(mutex_);
    limits.max_running = std::max<std::size_t>(limits.max_running, 1);
    limits_ = limits;
    start_threads_locked();
  }

  AdmissionLimits limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  std::size_t cancel(std::string_view key, bool all, const std::string& reason) {
    std::lock_guard lock(mutex_);
    return cancel_locked([&](const Job& job) { return all || (!job.admission.key.empty() && job.admission.key == key); },
                         [&](const Job&) { return reason; });
  }

  Load load() const {
    std::lock_guard lock(mutex_);
    const LaneState& b = lanes_[kBatch];
    const LaneState& p = lanes_[kPrompt];
    return {b.threads + p.threads, b.running + p.running, b.waiting.size() + p.waiting.size(), running_cost_, admitted_};
  }

 private:
  struct Job {
    std::uint64_t id;
    Admission admission;
    Work work;
    Done done;
  };
  struct LaneState {
    std::deque<Job> waiting;
    std::size_t running = 0;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t starting = 0;  // threads made, or back from a job, and not yet waiting
    std::condition_variable wake;
  };
  static constexpr std::size_t kBatch = 0, kPrompt = 1;
  static std::size_t index(Lane lane) { return lane == Lane::Prompt ? kPrompt : kBatch; }

  bool fits_locked(const Job& job) const {
    const std::uint64_t cost = job.admission.cost;
    return cost <= limits_.memory_budget && running_cost_ <= limits_.memory_budget - cost;
  }

  // A lane's head fits when nothing runs at all (a job above the budget runs alone), or when
  // its lane has a free slot and its cost fits beside what runs. A prompt job that waits with
  // a slot free waits for memory: the batch lane waits behind it.
  bool lane_admissible_locked(std::size_t lane) const {
    const LaneState& l = lanes_[lane];
    if (l.waiting.empty()) return false;
    const std::size_t running = lanes_[kBatch].running + lanes_[kPrompt].running;
    // Nothing runs: the prompt lane's head first, then the batch lane's.
    if (running == 0) return lane == kPrompt || lanes_[kPrompt].waiting.empty();
    if (l.running >= limits_.max_running) return false;
    const LaneState& prompt = lanes_[kPrompt];
    if (lane == kBatch && !prompt.waiting.empty() && prompt.running < limits_.max_running) return false;
    return fits_locked(l.waiting.front());
  }

  // Wakes or makes a thread for each lane whose head may start. A thread is made only when
  // every thread of its lane is busy with a job, so a lane never has more threads than it may run.
  void start_threads_locked() {
    for (std::size_t lane : {kPrompt, kBatch}) {
      LaneState& l = lanes_[lane];
      if (!lane_admissible_locked(lane)) continue;
      if (l.idle > 0 || l.starting > 0) {
        l.wake.notify_one();
        continue;
      }
      if (l.threads >= limits_.max_running) continue;
      ++l.threads;
      ++l.starting;
      std::thread([this, lane] {
        pthread_setname_np(pthread_self(), lane == kPrompt ? "pixmint-prompt" : "pixmint-block");
        if (lane == kBatch) apply_background_priority();
        loop(lane);
      }).detach();
    }
  }

  template <typename Match, typename Reason>
  std::size_t cancel_locked(Match match, Reason reason) {
    std::size_t dropped = 0;
    for (auto& lane : lanes_) {
      for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
        if (!match(*it)) {
          ++it;
          continue;
        }
        auto end = std::make_shared<JobEnd>(JobEnd{JobEnd::Kind::Cancelled, reason(*it)});
        completions_.post([done = std::move(it->done), end] { done(*end); });
        it = lane.waiting.erase(it);
        ++dropped;
      }
    }
    // The new head may fit where the dropped one did not.
    start_threads_locked();
    return dropped;
  }

  void loop(std::size_t lane) {
    LaneState& l = lanes_[lane];
    std::unique_lock lock(mutex_);
    for (;;) {
      --l.starting;
      ++l.idle;
      const bool woke = l.wake.wait_for(lock, kBlockingIdle, [&] { return stopping_ || lane_admissible_locked(lane); });
      --l.idle;
      if (stopping_ || !woke) break;
      Job job = std::move(l.waiting.front());
      l.waiting.pop_front();
      ++l.running;
      ++admitted_;
      running_cost_ += job.admission.cost;
      // Another job may fit beside this one.
      start_threads_locked();
      lock.unlock();
      JobEnd end = run(job);
      job.work = nullptr;  // the work's captures go before the completion is queued
      lock.lock();
      --l.running;
      running_cost_ -= job.admission.cost;
      completions_.post([done = std::move(job.done), end = std::move(end)] { done(end); });
      // This thread comes back for the next job of its lane; others only for what it cannot take.
      ++l.starting;
      start_threads_locked();
    }
    --l.threads;
    ended_.notify_all();
  }

  static JobEnd run(Job& job) {
    std::string message;
    try {
      job.work();
      return {};
    } catch (const std::exception& e) {
      message = " with message " + text::quoted(e.what());
    } catch (...) {
    }
    return {JobEnd::Kind::Panicked, "task " + std::to_string(job.id) + " panicked" + message};
  }

  WorkerQueue& completions_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::array<LaneState, 2> lanes_;
  AdmissionLimits limits_;
  std::uint64_t running_cost_ = 0;
  std::uint64_t admitted_ = 0;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

AsyncRuntime::AsyncRuntime(std::size_t workers, AdmissionLimits limits)
    : workers_(std::make_unique<WorkerQueue>(workers)),
      blocking_(std::make_unique<BlockingPool>(*workers_, limits)) {}

// The pool goes first: its completions still need the workers.
AsyncRuntime::~AsyncRuntime() {
  blocking_.reset();
  workers_.reset();
}

void AsyncRuntime::spawn(std::function<void()> task) { workers_->post(std::move(task)); }

void AsyncRuntime::spawn_blocking_raw(Admission admission, Work work, Done done) {
  blocking_->submit(std::move(admission), std::move(work), std::move(done));
}

void AsyncRuntime::set_limits(AdmissionLimits limits) { blocking_->set_limits(limits); }

AdmissionLimits AsyncRuntime::limits() const { return blocking_->limits(); }

std::size_t AsyncRuntime::cancel_waiting(std::string_view key, const std::string& reason) {
  if (key.empty()) return 0;
  return blocking_->cancel(key, false, reason);
}

std::size_t AsyncRuntime::cancel_all_waiting(const std::string& reason) { return blocking_->cancel({}, true, reason); }

AsyncRuntime::Load AsyncRuntime::load() const { return blocking_->load(); }

std::size_t default_worker_count() { return std::max<std::size_t>(2, configured_processors()); }


}  // namespace runtime
