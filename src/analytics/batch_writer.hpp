#pragma once
// Statistics events go through an unbounded queue to one writer thread, which records
// them in batches: one transaction per batch of up to 50 events, written when 50 have
// gathered, when a whole second passes without an event, or at shutdown. Sending never
// waits for the database. A batch that fails is rolled back whole and dropped.
//
// Lines on standard error (each after "[BatchedAnalyticsWriter] "; all but the two failure
// lines only while diagnostics::informational()):
//   "Wrote batch of {count} events in single transaction" / "Error writing batch: {error}"
//   "Shutdown requested, exiting gracefully" / "Channel disconnected, exiting"
//   "Writer thread joined successfully" / "Failed to join writer thread: {error}"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analytics/channel.hpp"
#include "common/result.hpp"
#include "database/database.hpp"

namespace analytics {

struct AnalyticsEvent {
  std::string file_type;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
};

class BatchedAnalyticsWriter {
 public:
  static constexpr std::size_t kBatchSize = 50;
  static constexpr std::chrono::seconds kReceiveWait{1};
  static constexpr std::chrono::seconds kIdleFlushAge{1};

  // Starts the writer thread, which holds its own share of the database.
  [[nodiscard]] static Result<std::unique_ptr<BatchedAnalyticsWriter>> create(std::shared_ptr<database::Database> db);

  // Releasing the writer without `shutdown` lets go of the queue: the thread writes what it
  // holds, reports the disconnection and ends; the destructor waits for it.
  ~BatchedAnalyticsWriter();

  // Never blocks. Hands the event back when the writer thread has ended.
  std::optional<AnalyticsEvent> send(AnalyticsEvent event);

  // Stops the writer, lets it store what it still holds, and joins its thread. A second
  // call returns at once.
  void shutdown();

 private:
  using Sender = channel::Sender<AnalyticsEvent>;
  using Receiver = channel::Receiver<AnalyticsEvent>;

  BatchedAnalyticsWriter(Sender sender, std::shared_ptr<std::atomic<bool>> flag,
                         std::shared_ptr<std::exception_ptr> failure)
      : sender_(std::move(sender)), shutdown_flag_(std::move(flag)), failure_(std::move(failure)) {}

  static void process_events(Receiver receiver, std::shared_ptr<database::Database> db,
                             std::shared_ptr<std::atomic<bool>> shutdown_flag);
  static void write_batch(const database::Database& db, std::vector<AnalyticsEvent>& batch);

  Sender sender_;
  std::shared_ptr<std::atomic<bool>> shutdown_flag_;
  std::mutex thread_handle_mutex_;
  std::optional<std::thread> thread_handle_;
  std::shared_ptr<std::exception_ptr> failure_;  // set by the thread if it ends abnormally
};

}  // namespace analytics
