/*
 * Wraps SQLite's C calls so that failures come back as a Result or Status carrying text. A
 * Statement goes through prepare, the binds, then step or one of its wrappers execute and
 * query_int64; nothing here resets it, and SQLite refuses a bind after a step, so all binding
 * comes first. Columns are read while a row is current. A Transaction keeps just the raw handle,
 * so the Connection guard it was begun on must outlive it.
 */
#include "database/statement.hpp"

#include <climits>
#include <utility>

namespace database {

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

std::string error_text(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : "out of memory";
}

Status execute_batch(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : error_text(db);
    // msg was allocated by SQLite, so it is copied into text before it is freed.
    sqlite3_free(msg);
    return fail(std::move(text));
  }
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  if (sql.size() > INT_MAX) return fail("statement too long");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_text(db));
  }
  // SQL holding just spaces or comments compiles without error to no statement at all.
  if (!stmt) return fail("empty statement");
  return Statement(db, stmt);
}

Status Statement::bind_text(int index, std::string_view value) {
  if (value.size() > INT_MAX) return fail("text too long");
  // SQLITE_TRANSIENT makes SQLite copy the text, so value need not outlive this call.
  if (sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return fail(error_text(db_));
  }
  return {};
}

Status Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return fail(error_text(db_));
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_.get())) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return fail(error_text(db_));
  }
}

Status Statement::check_column(int index, int type) {
  // The type is asked for before the value is read, since reading a column can convert it and hide
  // a mismatch.
  const int actual = sqlite3_column_type(stmt_.get(), index);
  if (actual != type) {
    const char* name = sqlite3_column_name(stmt_.get(), index);
    return fail(std::string("Invalid column type ") + type_name(actual) + " at index: " + std::to_string(index) +
                ", name: " + (name ? name : ""));
  }
  return {};
}

Result<std::int64_t> Statement::column_int64(int index) {
  if (auto ok = check_column(index, SQLITE_INTEGER); !ok) return fail(ok.error());
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), index));
}

Result<std::string> Statement::column_text(int index) {
  if (auto ok = check_column(index, SQLITE_TEXT); !ok) return fail(ok.error());
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  // Asked for after the text, so it is the byte length of that UTF-8 form; with it, text
  // containing a zero byte is returned whole.
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  if (!text) return fail(error_text(db_));  // out of memory while converting
  return std::string(text, static_cast<std::size_t>(size));
}

Status Statement::execute() {
  auto row = step();
  if (!row) return fail(row.error());
  if (*row) return fail("Execute returned results");
  return {};
}

Result<std::int64_t> Statement::query_int64() {
  auto row = step();
  if (!row) return fail(row.error());
  if (!*row) return fail("Query returned no rows");
  return column_int64(0);
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto ok = execute_batch(conn.handle(), "BEGIN DEFERRED"); !ok) return fail(ok.error());
  return Transaction(conn.handle());
}

Transaction::~Transaction() {
  // Only when a transaction is still open; a failing rollback is ignored.
  if (db_ && !sqlite3_get_autocommit(db_)) (void)execute_batch(db_, "ROLLBACK");
}

// Success turns autocommit back on, which is how the destructor knows there is nothing to undo.
Status Transaction::commit() { return execute_batch(db_, "COMMIT"); }

}  // namespace database
