/*
 * Checks that one thread at a time can hold the database connection, and what an exception thrown
 * while holding it does to later callers. Both tests open a real database in a scratch folder and
 * take guards through its client. The second test depends on its order, because nothing can be
 * locked after the failing thread has run.
 */
#include "database/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "database/database.hpp"
#include "support/fixtures.hpp"

namespace {

constexpr char kPoisoned[] = "Failed to lock database connection: poisoned lock: another task failed inside";

std::shared_ptr<database::Database> open_scratch(const fixtures::ScratchDir& dir) {
  auto db = database::Database::open((dir.path() / "pixmint.db").string());
  if (!db) throw std::runtime_error(db.error());
  return *db;
}

TEST(Client, AnotherThreadWaitsForTheGuard) {
  fixtures::ScratchDir dir;
  auto db = open_scratch(dir);
  std::optional<database::Connection> held;
  auto first = db->client().get_connection();
  ASSERT_TRUE(first);
  // The guard moves into an optional so that the test can release it at a chosen moment.
  held.emplace(std::move(*first));

  std::atomic<bool> entered{false};
  std::thread other([&] {
    auto c = db->client().get_connection();
    entered = c.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());
  // This has to come before the join, since the other thread cannot finish while the guard is
  // held.
  held.reset();
  other.join();
  EXPECT_TRUE(entered.load());
}

// Destroys a guard taken while an exception is already unwinding: that holder did not fail.
struct TakesLockWhileUnwinding {
  database::Client* client;
  ~TakesLockWhileUnwinding() {
    auto c = client->get_connection();
    EXPECT_TRUE(c);
  }
};

TEST(Client, FailureInsideBreaksTheLockForGood) {
  fixtures::ScratchDir dir;
  auto db = open_scratch(dir);
  database::Client& client = db->client();

  // Failures that do not happen while the lock is held leave it working.
  EXPECT_THROW(
      {
        TakesLockWhileUnwinding t{&client};
        throw std::runtime_error("outside");
      },
      std::runtime_error);
  EXPECT_TRUE(client.get_connection());

  // The guard is destroyed by the unwinding exception, which is caught inside the thread because
  // one leaving it would end the process.
  std::thread failing([&] {
    try {
      auto conn = client.get_connection();
      ASSERT_TRUE(conn);
      throw std::runtime_error("failed while holding the connection");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  // Asking twice shows that reporting the error does not clear it.
  for (int i = 0; i < 2; ++i) {
    auto again = client.get_connection();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kPoisoned);
  }
}

}  // namespace
