// The writer under stress: a process killed in the middle of its batches, and many
// threads sending and reading at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <random>
#include <thread>
#include <vector>

#include "analytics/analytics.hpp"
#include "analytics/batch_writer.hpp"
#include "analytics/store.hpp"
#include "database/database.hpp"
#include "support/sql.hpp"

namespace {

using analytics::Analytics;
using analytics::BatchedAnalyticsWriter;

// The child: its own database handle and writer, sending groups of 50 events for ever.
[[noreturn]] void record_until_killed(const std::string& path) {
  // The child shares the test's output streams after the fork, so its messages are sent to
  // /dev/null.
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, STDOUT_FILENO);
  ::dup2(devnull, STDERR_FILENO);
  // Opened after the fork, because an SQLite connection must not be carried across one.
  auto db = database::Database::open(path);
  // _exit skips the exit handlers and stream buffers copied from the parent. The parent expects
  // death by signal, so codes 3 and 4 show up as a failed start.
  if (!db) ::_exit(3);
  auto writer = BatchedAnalyticsWriter::create(*db);
  if (!writer) ::_exit(4);
  for (;;) {
    // Events come in fifties, the size of a full batch, with a pause far shorter than the quiet
    // second that would flush a partial one. The stored count should therefore stay a multiple of
    // 50.
    for (int i = 0; i < 50; ++i) (*writer)->send({"png", 1000, 400});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::int64_t recorded(const fixtures::sql::Handle& h) {
  return h.integer("SELECT COALESCE(SUM(count), 0) FROM file_type_stats");
}

TEST(WriterReliability, KilledMidBatchTheDatabaseHoldsWholeBatchesOnly) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "pixmint.db").string();
  // Creates the tables before the first fork. The handle is a temporary and is gone by the end of
  // the statement, so the child doesn't inherit it.
  ASSERT_TRUE(database::Database::open(path));
  // A fixed seed repeats the same delays on each run, though the point where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(7);
  std::int64_t before = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(path);

    {
      // Let it commit something, then kill it at a random moment of its stream of batches.
      fixtures::sql::Handle h(path, SQLITE_OPEN_READONLY);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Waits for a commit newer than the last round's, so each kill hits a writer that has made
      // progress. At the time limit the loop just ends, and a child that stored nothing fails the
      // n > before check.
      while (recorded(h) <= before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Up to 40 ms, long enough to span several groups of events, so the kill can fall inside a
    // transaction or between two.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << status;

    fixtures::sql::Handle h(path);
    EXPECT_EQ(h.text("PRAGMA integrity_check"), "ok");
    const std::int64_t n = recorded(h);
    EXPECT_GT(n, before);
    // The type count and the three totals are separate rows written in one transaction. With n =
    // 150 the totals must be 150000, 60000 and 90000; a half-applied batch would break one of
    // these or the multiple of 50.
    EXPECT_EQ(n % 50, 0) << "a batch was written in part";
    EXPECT_EQ(h.integer("SELECT value FROM total_stats WHERE metric_id = 'original_size'"), n * 1000);
    EXPECT_EQ(h.integer("SELECT value FROM total_stats WHERE metric_id = 'compressed_size'"), n * 400);
    EXPECT_EQ(h.integer("SELECT value FROM total_stats WHERE metric_id = 'saved_memory'"), n * 600);
    before = n;
  }
  // Opening through the program's own code shows that it accepts the file after six kills, beyond
  // what plain SQL could tell.
  auto reopened = database::Database::open(path);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(Analytics::get_total_compressions(**reopened), before);
}

TEST(WriterReliability, ConcurrentSendsAndReadsLoseNothing) {
  store::Store s;
  auto writer = BatchedAnalyticsWriter::create(s.shared());
  ASSERT_TRUE(writer);
  constexpr int kSenders = 8;
  constexpr int kEach = 400;
  std::atomic<bool> sending{true};
  std::atomic<int> read_errors{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      std::int64_t last = 0;
      while (sending.load()) {
        auto total = Analytics::get_total_compressions(s.db());
        auto types = Analytics::get_file_type_stats(s.db());
        auto saved = Analytics::get_total_memory_saved(s.db());
        auto avg = Analytics::get_average_compression_percent(s.db());
        // Recordings only add, so within one reader the total may stand still but must never fall.
        if (!total || !types || !saved || !avg || *total < last) ++read_errors;
        if (total) last = *total;
        ++reads;
      }
    });
  }
  std::vector<std::thread> senders;
  std::atomic<int> results{0};
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // An empty return means the event was accepted, so this counts accepted events.
        if (!(*writer)->send({t % 2 ? "webp" : "jpg", 300, 100})) ++results;
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : senders) t.join();
  (*writer)->shutdown();
  // Cleared after shutdown, so the readers keep running while the writer empties its queue.
  sending = false;
  for (auto& t : readers) t.join();

  EXPECT_EQ(read_errors.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // 8 x 400 = 3200 events, each saving 200, so the saved total is 640000.
  EXPECT_EQ(results.load(), kSenders * kEach);
  EXPECT_EQ(Analytics::get_total_compressions(s.db()), results.load());
  EXPECT_EQ(Analytics::get_total_memory_saved(s.db()), std::int64_t{200} * results.load());
  auto types = Analytics::get_file_type_stats(s.db());
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].count + (*types)[1].count, results.load());
}

}  // namespace
