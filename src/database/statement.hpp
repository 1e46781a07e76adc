#pragma once
// A thin layer over SQLite statements and transactions. Every error is SQLite's own
// message for the connection (or a short description of a type mismatch); callers add
// their prefixes.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "database/client.hpp"

namespace database {

// SQLite's message for the last failure on this connection.
[[nodiscard]] std::string error_text(sqlite3* db);

// Runs a script of one or more statements.
[[nodiscard]] Status execute_batch(sqlite3* db, const std::string& sql);

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  [[nodiscard]] Status bind_text(int index, std::string_view value);
  [[nodiscard]] Status bind_int64(int index, std::int64_t value);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> step();

  // Columns of the current row; a column of another storage type is an error.
  [[nodiscard]] Result<std::int64_t> column_int64(int index);
  [[nodiscard]] Result<std::string> column_text(int index);

  // Runs a statement that returns no rows.
  [[nodiscard]] Status execute();

  // Runs a query that must return at least one row and reads column 0 of the first.
  [[nodiscard]] Result<std::int64_t> query_int64();

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[nodiscard]] Status check_column(int index, int type);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// A transaction on a locked connection. Rolled back on destruction if still open, which
// covers both an early return and a commit that failed and left it open.
class Transaction {
 public:
  // "BEGIN DEFERRED".
  [[nodiscard]] static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] sqlite3* handle() const { return db_; }

  // "COMMIT"; on failure the transaction may still be open and is rolled back later.
  [[nodiscard]] Status commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace database
