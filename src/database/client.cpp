/*
 * Hands out the single SQLite handle to one holder at a time and refuses it for good once a holder
 * has failed with an exception.
 */
#include "database/client.hpp"

#include <exception>
#include <string>

namespace database {

Connection::Connection(Client& client, std::unique_lock<std::mutex> lock)
    : client_(&client), db_(client.db_), lock_(std::move(lock)), uncaught_at_entry_(std::uncaught_exceptions()) {}

Connection::~Connection() {
  // More exceptions in flight than when the lock was taken: the holder is failing inside.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_entry_) {
    // This body runs before lock_ is destroyed, so the flag is set while the mutex is still held
    // and the next waiter in lock() sees it.
    client_->poisoned_.store(true, std::memory_order_release);
  }
}

Client::~Client() { sqlite3_close_v2(db_); }

Result<Connection> Client::lock() {
  std::unique_lock guard(mutex_);
  if (poisoned_.load(std::memory_order_acquire)) return fail(kPoisonedLock);
  return Connection(*this, std::move(guard));
}

Result<Connection> Client::get_connection() {
  auto c = lock();
  if (!c) return fail("Failed to lock database connection: " + c.error());
  return c;
}

}  // namespace database
