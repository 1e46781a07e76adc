/*
 * Runs the background writer against a scratch database and follows it through what it prints to
 * standard error. Tests send events, wait for a message or shut the writer down, and then compare
 * the stored totals with the text. A message about a batch is the sign that its transaction is
 * over, so reading totals before it or before shutdown would race with the writer thread. The
 * capture is declared before the writer and so outlives it, which keeps the writer's last lines in
 * the file.
 */
#include "analytics/batch_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/stderr_capture.hpp"
#include "analytics/store.hpp"

namespace {

using analytics::AnalyticsEvent;
using analytics::BatchedAnalyticsWriter;
using store::Store;

constexpr char kPrefix[] = "[BatchedAnalyticsWriter] ";

std::string wrote(std::size_t n) {
  return std::string(kPrefix) + "Wrote batch of " + std::to_string(n) + " events in single transaction\n";
}

std::unique_ptr<BatchedAnalyticsWriter> start(const Store& s) {
  auto w = BatchedAnalyticsWriter::create(s.shared());
  if (!w) throw std::runtime_error(w.error());
  return std::move(*w);
}

std::int64_t count(const Store& s) { return *analytics::Analytics::get_total_compressions(s.db()); }

TEST(BatchedAnalyticsWriter, OneEventIsWrittenAloneAfterAQuietSecond) {
  Store s;
  StderrCapture err;
  auto w = start(s);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_FALSE(w->send({"webp", 1000, 400}));
  ASSERT_TRUE(err.wait_for("Wrote batch"));
  // The limit sits a little under the one second of quiet, leaving room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(900));
  EXPECT_EQ(err.text(), wrote(1));
  EXPECT_EQ(count(s), 1);
  EXPECT_EQ(analytics::Analytics::get_total_memory_saved(s.db()), 600);
  w->shutdown();
}

TEST(BatchedAnalyticsWriter, ABurstIsWrittenInBatchesOfFifty) {
  Store s;
  StderrCapture err;
  auto w = start(s);
  for (int i = 0; i < 120; ++i) EXPECT_FALSE(w->send({"png", 10, 5}));
  // The batch of 20 is the last, so waiting for its line means that the two full ones are done:
  // 120 = 50 + 50 + 20.
  ASSERT_TRUE(err.wait_for(wrote(20)));
  EXPECT_EQ(err.text(), wrote(50) + wrote(50) + wrote(20));
  EXPECT_EQ(count(s), 120);
  EXPECT_EQ(analytics::Analytics::get_total_memory_saved(s.db()), 600);
  w->shutdown();
}

TEST(BatchedAnalyticsWriter, ShutdownWritesEverythingPendingAndIsIdempotent) {
  Store s;
  StderrCapture err;
  auto w = start(s);
  for (int i = 0; i < 7; ++i) w->send({"jpg", 100, 50});
  w->shutdown();
  EXPECT_EQ(count(s), 7);
  const std::string text = err.text();
  // Only the ending is fixed. How many batches the seven events were split into depends on when
  // the writer saw the shutdown.
  const std::string tail = std::string(kPrefix) + "Shutdown requested, exiting gracefully\n" + kPrefix +
                           "Writer thread joined successfully\n";
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // Whatever the split between batch and queue, the writes cover all seven events.
  std::size_t written = 0;
  const std::string head = text.substr(0, text.size() - tail.size());
  for (std::size_t pos = 0; (pos = head.find("Wrote batch of ", pos)) != std::string::npos; ++pos) {
    // "Wrote batch of " is 15 characters long, so the number starts there, and stoul stops at the
    // space after it.
    written += std::stoul(head.substr(pos + 15));
  }
  EXPECT_EQ(written, 7u) << head;

  w->shutdown();
  EXPECT_EQ(err.text(), text) << "a second shutdown prints nothing";
  // The return value is empty when the event was accepted and holds the event when it was not, so
  // a sender can tell that it was refused.
  auto back = w->send({"jpg", 1, 1});
  ASSERT_TRUE(back) << "after shutdown the event is handed back";
  EXPECT_EQ(back->file_type, "jpg");
}

TEST(BatchedAnalyticsWriter, AFailedBatchIsRolledBackWholeAndTheNextOneIsWritten) {
  Store s;
  s.exec("CREATE TRIGGER refuse BEFORE INSERT ON file_type_stats WHEN NEW.file_type = 'bad'"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  StderrCapture err;
  auto w = start(s);
  // The third event is the bad one. Two good ones come before it in the batch, so the zeros below
  // show that their writes were undone as well.
  for (int i = 0; i < 10; ++i) w->send({i == 2 ? "bad" : "webp", 1000, 400});
  ASSERT_TRUE(err.wait_for("Error writing batch"));
  EXPECT_EQ(err.text(), std::string(kPrefix) + "Error writing batch: Failed to log compression: refused\n");
  EXPECT_EQ(count(s), 0);
  EXPECT_EQ(s.metric("original_size"), 0);
  EXPECT_EQ(s.metric("saved_memory"), 0);

  for (int i = 0; i < 3; ++i) w->send({"webp", 1000, 400});
  w->shutdown();
  EXPECT_EQ(count(s), 3);
  EXPECT_EQ(s.metric("saved_memory"), 1800);
}

TEST(BatchedAnalyticsWriter, BatchFailsWhileTheConnectionLockIsBroken) {
  Store s;
  StderrCapture err;
  auto w = start(s);
  // Poisons the connection lock by throwing while the connection is held; the writer meets it at
  // its next batch.
  std::thread([&] {
    try {
      auto conn = s.db().client().get_connection();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  }).join();
  w->send({"webp", 1, 1});
  w->shutdown();
  EXPECT_NE(err.text().find(std::string(kPrefix) + "Error writing batch: Failed to lock database connection: "
                            "poisoned lock: another task failed inside\n"),
            std::string::npos)
      << err.text();
}

TEST(BatchedAnalyticsWriter, ReleasedWithoutShutdownItWritesWhatItHoldsAndEnds) {
  Store s;
  StderrCapture err;
  auto w = start(s);
  for (int i = 0; i < 3; ++i) w->send({"avif", 10, 1});
  // Destroying the writer has to write the three waiting events before it returns, as the count is
  // read straight after. The closing message differs from that of a requested shutdown.
  w.reset();
  EXPECT_EQ(count(s), 3);
  EXPECT_TRUE(err.text().ends_with(std::string(kPrefix) + "Channel disconnected, exiting\n")) << err.text();
}

TEST(BatchedAnalyticsWriter, SizesAreStoredAsSigned64BitValues) {
  Store s;
  auto w = start(s);
  // 2^40 doesn't fit in 32 bits, so a narrowing anywhere on the way to the table would show. The
  // saving is three quarters of it.
  const std::uint64_t big = std::uint64_t{1} << 40;
  w->send({"webp", big, big / 4});
  w->shutdown();
  EXPECT_EQ(s.metric("original_size"), static_cast<std::int64_t>(big));
  EXPECT_EQ(s.metric("saved_memory"), static_cast<std::int64_t>(big - big / 4));
}

}  // namespace
