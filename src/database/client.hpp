#pragma once
// The one SQLite connection of the application, behind the connection lock.
//
// The connection is opened without SQLite's own mutex, so the lock is the only thing that
// serialises its use: no code touches the handle without holding a `Connection` guard.
// A failure (an exception) that unwinds through a guard breaks the lock for good; every
// later acquisition then fails with "poisoned lock: another task failed inside".
#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include "common/result.hpp"

namespace database {

class Client;

// The locked connection; the lock is released when the guard is destroyed.
class Connection {
 public:
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  friend class Client;
  Connection(Client& client, std::unique_lock<std::mutex> lock);

  Client* client_;
  sqlite3* db_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_at_entry_;
};

class Client {
 public:
  // Takes ownership of an open connection; closes it on destruction.
  explicit Client(sqlite3* db) noexcept : db_(db) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // The connection under the lock, or "Failed to lock database connection: {error}".
  [[nodiscard]] Result<Connection> get_connection();

  // The same acquisition without a prefix on its error text; callers add their own.
  [[nodiscard]] Result<Connection> lock();

 private:
  friend class Connection;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  sqlite3* db_;
};

inline constexpr char kPoisonedLock[] = "poisoned lock: another task failed inside";

}  // namespace database
