#pragma once
// An unbounded first-in-first-out channel with many senders and one receiver.
//
// A send never waits for room; it fails (handing the value back) only when the receiver
// is gone. The receiver can wait with a time-out, and learns of disconnection once every
// sender is gone and nothing is left to take.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace analytics::channel {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool woken = false;
};

enum class RecvStatus { Received, Timeout, Empty, Disconnected };

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { release(); }

  // Appends the value; hands it back when the receiver is gone.
  std::optional<T> send(T value) {
    if (!shared_) return value;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return value;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return std::nullopt;
  }

  // Ends the receiver's current (and every later) wait early, as if it had timed out, so
  // that it looks at its stop flag at once. Queued values are still delivered.
  void wake_receiver() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->woken = true;
    }
    shared_->ready.notify_all();
  }

  // Lets go of this sending end; the last one to go disconnects the channel.
  void release() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits up to `timeout` for a value: Received (into `out`), Timeout or Disconnected.
  RecvStatus recv_timeout(T& out, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(shared_->mutex);
    const bool ready = shared_->ready.wait_for(lock, timeout, [&] {
      return !shared_->queue.empty() || shared_->senders == 0 || shared_->woken;
    });
    if (!ready) return RecvStatus::Timeout;
    return take(out);
  }

  // Takes a waiting value without blocking: Received, Empty or Disconnected.
  RecvStatus try_recv(T& out) {
    std::lock_guard lock(shared_->mutex);
    const RecvStatus s = take(out);
    return s == RecvStatus::Timeout ? RecvStatus::Empty : s;
  }

  // Lets go of the receiving end: later sends fail; values still queued are dropped.
  void release() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

 private:
  RecvStatus take(T& out) {
    if (!shared_->queue.empty()) {
      out = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return RecvStatus::Received;
    }
    return shared_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
  }

  std::shared_ptr<Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(std::move(shared))};
}

}  // namespace analytics::channel
