#pragma once
// Direct SQL on a test database, for setting up states and reading them back. Header-only:
// include it only from test folders that link pixmint_database.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace fixtures::sql {

// A second, plain connection to a database file (tests only; the program has one).
class Handle {
 public:
  explicit Handle(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(db, 5000);
  }
  sqlite3* get() const { return db_.get(); }

  void exec(const std::string& sql) const {
    char* msg = nullptr;
    if (sqlite3_exec(get(), sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error(sql + ": " + text);
    }
  }

  // Column 0 of the first row, as text ("" for NULL; throws when there is no row).
  std::string text(const std::string& sql) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(get()));
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW) throw std::runtime_error(sql + ": no row: " + sqlite3_errmsg(get()));
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return t ? t : "";
  }

  std::int64_t integer(const std::string& sql) const { return std::stoll(text(sql)); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace fixtures::sql
