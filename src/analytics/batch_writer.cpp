/*
 * Moves the recording of compressions off the calling threads and onto one writer thread. Events
 * pass from send() through the channel to process_events, which gathers them in a vector and hands
 * that to write_batch to store in one transaction. The thread ends in one of two ways: shutdown()
 * raises a flag and wakes it, or the destructor releases the sending end and the channel reports
 * disconnection. Both paths write what is left before the thread is joined.
 */
#include "analytics/batch_writer.hpp"

#include <cstdio>
#include <system_error>

#include "analytics/analytics.hpp"
#include "common/diagnostics.hpp"
#include "database/statement.hpp"

namespace analytics {

namespace {

// The line is put together first and written in one call, so that output from the writer thread
// and from other threads does not mix within a line.
void say(const std::string& line) {
  const std::string text = "[BatchedAnalyticsWriter] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Progress lines, as opposed to failures: left out when informational lines are off.
void note(const std::string& line) {
  if (diagnostics::informational()) say(line);
}

// Needs a non-null pointer, which shutdown() checks before calling; rethrowing is the way to get
// at the exception's text.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("writer thread failed: ") + e.what();
  } catch (...) {
    return "writer thread failed with an unknown error";
  }
}

}  // namespace

Result<std::unique_ptr<BatchedAnalyticsWriter>> BatchedAnalyticsWriter::create(std::shared_ptr<database::Database> db) {
  auto [sender, receiver] = channel::make_channel<AnalyticsEvent>();
  // The flag and the failure slot are shared with the thread, which therefore never touches the
  // writer object itself.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto failure = std::make_shared<std::exception_ptr>();
  std::unique_ptr<BatchedAnalyticsWriter> writer(new BatchedAnalyticsWriter(std::move(sender), flag, failure));
  try {
    writer->thread_handle_.emplace([receiver = std::move(receiver), db = std::move(db), flag, failure]() mutable {
      // An exception leaving a thread's function would terminate the process, so it is kept for
      // shutdown() to report.
      try {
        process_events(std::move(receiver), std::move(db), std::move(flag));
      } catch (...) {
        *failure = std::current_exception();
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to spawn analytics writer thread: ") + e.what());
  }
  return writer;
}

BatchedAnalyticsWriter::~BatchedAnalyticsWriter() {
  // Must come before the join: the thread ends on disconnection, and the member's own destructor
  // would run only after this body, leaving the join waiting.
  sender_.release();
  std::lock_guard lock(thread_handle_mutex_);
  if (thread_handle_ && thread_handle_->joinable()) thread_handle_->join();
}

std::optional<AnalyticsEvent> BatchedAnalyticsWriter::send(AnalyticsEvent event) {
  return sender_.send(std::move(event));
}

void BatchedAnalyticsWriter::shutdown() {
  // Stored before the wake, so that the thread finds the flag set when it returns to the top of
  // its loop.
  shutdown_flag_->store(true, std::memory_order_release);
  sender_.wake_receiver();  // seen now rather than after the current receive wait
  // Held across the join, so a second caller arriving meanwhile returns only once the thread has
  // ended.
  std::lock_guard lock(thread_handle_mutex_);
  if (!thread_handle_) return;
  std::thread thread = std::move(*thread_handle_);
  thread_handle_.reset();
  try {
    thread.join();
  } catch (const std::system_error& e) {
    say(std::string("Failed to join writer thread: ") + e.what());
    return;
  }
  // Reading this without a lock is sound only after the join, which orders the thread's write
  // before it.
  if (*failure_) {
    say("Failed to join writer thread: " + describe(*failure_));
  } else {
    note("Writer thread joined successfully");
  }
}

void BatchedAnalyticsWriter::process_events(Receiver receiver, std::shared_ptr<database::Database> db,
                                            std::shared_ptr<std::atomic<bool>> shutdown_flag) {
  using Clock = std::chrono::steady_clock;
  std::vector<AnalyticsEvent> batch;
  batch.reserve(kBatchSize);
  auto last_flush = Clock::now();
  AnalyticsEvent event;
  for (;;) {
    if (shutdown_flag->load(std::memory_order_acquire)) {
      // Empties the batch in hand, then drains the queue in full batches: 120 queued events are
      // written as 50, 50 and 20.
      write_batch(*db, batch);
      while (receiver.try_recv(event) == channel::RecvStatus::Received) {
        batch.push_back(std::move(event));
        if (batch.size() >= kBatchSize) write_batch(*db, batch);
      }
      write_batch(*db, batch);
      note("Shutdown requested, exiting gracefully");
      break;
    }
    switch (receiver.recv_timeout(event, kReceiveWait)) {
      case channel::RecvStatus::Received:
        batch.push_back(std::move(event));
        if (batch.size() >= kBatchSize) {
          write_batch(*db, batch);
          last_flush = Clock::now();
        }
        break;
      case channel::RecvStatus::Timeout:
      case channel::RecvStatus::Empty:
        // The age counts from the last write, not from the oldest event. With a write at 0 s and
        // one event at 0.5 s, the wait runs out at 1.5 s and the event is written then.
        if (!batch.empty() && Clock::now() - last_flush >= kIdleFlushAge) {
          write_batch(*db, batch);
          last_flush = Clock::now();
        }
        break;
      case channel::RecvStatus::Disconnected:
        write_batch(*db, batch);
        note("Channel disconnected, exiting");
        // A break here would leave only the switch and keep the loop running.
        return;
    }
  }
}

void BatchedAnalyticsWriter::write_batch(const database::Database& db, std::vector<AnalyticsEvent>& batch) {
  if (batch.empty()) return;
  // The lambda confines the connection and transaction, so both are released before the outcome is
  // logged.
  const Status outcome = [&]() -> Status {
    auto conn = db.client().get_connection();
    if (!conn) return fail(conn.error());
    auto tx = database::Transaction::begin(*conn);
    if (!tx) return fail("Failed to begin transaction: " + tx.error());
    for (const AnalyticsEvent& e : batch) {
      // Rolled back (under the lock) by the transaction's destructor on the way out.
      if (auto ok = Analytics::log_compression_in_transaction(*tx, e.file_type,
                                                             static_cast<std::int64_t>(e.original_size),
                                                             static_cast<std::int64_t>(e.compressed_size));
          !ok) {
        return ok;
      }
    }
    if (auto ok = tx->commit(); !ok) return fail("Failed to commit transaction: " + ok.error());
    return {};
  }();
  if (outcome) {
    note("Wrote batch of " + std::to_string(batch.size()) + " events in single transaction");
  } else {
    say("Error writing batch: " + outcome.error());
  }
  // Cleared after failure too: process_events reuses this vector and compares its size with the
  // limit.
  batch.clear();
}

}  // namespace analytics
