/*
 * Opens a real database file in a scratch directory and gives tests two ways in: the program's
 * shared handle, and helpers that run SQL or record compressions on the same connection. Each
 * helper takes the connection for the length of its call. The SQL helpers throw on failure, which
 * ends the test, while recording returns its error so that tests can compare the text.
 */
#pragma once
// A scratch statistics database for the analytics tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/analytics.hpp"
#include "database/database.hpp"
#include "database/statement.hpp"
#include "support/fixtures.hpp"

namespace store {

struct Recording {
  std::string type;
  std::int64_t in;
  std::int64_t out;
};

class Store {
 public:
  Store() : path_((dir_.path() / "pixmint.db").string()) {
    auto db = database::Database::open(path_);
    if (!db) throw std::runtime_error(db.error());
    db_ = *db;
  }

  const database::Database& db() const { return *db_; }
  const std::shared_ptr<database::Database>& shared() const { return db_; }
  const std::string& path() const { return path_; }

  // Runs SQL on the program's own connection, under its lock.
  void exec(const std::string& sql) const {
    auto conn = db_->client().get_connection();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto ok = database::execute_batch(conn->handle(), sql); !ok) throw std::runtime_error(ok.error());
  }

  std::string text(const std::string& sql) const {
    auto conn = db_->client().get_connection();
    if (!conn) throw std::runtime_error(conn.error());
    auto stmt = database::Statement::prepare(conn->handle(), sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    auto row = stmt->step();
    // Two levels: the outer one is a failed step, the inner one a query that found no row. Both
    // throw here.
    if (!row || !*row) throw std::runtime_error("no row: " + sql);
    auto t = stmt->column_text(0);
    if (!t) throw std::runtime_error(t.error());
    return *t;
  }

  std::int64_t metric(const std::string& id) const {
    // The value is cast to text because the reader above fetches text. A metric without a row
    // throws instead of counting as 0.
    return std::stoll(text("SELECT CAST(value AS TEXT) FROM total_stats WHERE metric_id = '" + id + "'"));
  }

  // Records the compressions in one committed transaction; the first error, if any.
  Status record(const std::vector<Recording>& recs) const {
    auto conn = db_->client().get_connection();
    if (!conn) return fail(conn.error());
    auto tx = database::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    for (const auto& r : recs) {
      // The first failure returns before the commit, so recordings made earlier in the same call
      // are not committed either.
      if (auto ok = analytics::Analytics::log_compression_in_transaction(*tx, r.type, r.in, r.out); !ok) return ok;
    }
    return tx->commit();
  }

 private:
  // Declared first and so destroyed last: the database handle lets go before the directory holding
  // its file.
  fixtures::ScratchDir dir_;
  std::string path_;
  std::shared_ptr<database::Database> db_;
};

}  // namespace store
