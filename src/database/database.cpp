#include "database/database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "common/text.hpp"
#include "database/location.hpp"
#include "database/migrations.hpp"
#include "database/statement.hpp"

namespace database {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// mkdir -p with mode 0777 (before the umask); an existing directory is fine.
Status create_directories(const std::string& dir) {
  if (dir.empty()) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // An ancestor we may not create but can pass through (e.g. /home) is fine.
    if ((err == EACCES || err == EROFS || err == EPERM) && pos != std::string::npos &&
        ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      continue;
    }
    return fail(text::os_error(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

Result<std::shared_ptr<Database>> Database::create() {
  auto path = database_file_path();
  if (!path) return fail("Failed to get user data directory");
  // A relative home must not be read as a URI name.
  return open(path->starts_with('/') ? *path : "./" + *path);
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  // URI names are accepted for "file:..." paths; anything else is a plain file path.
  if (!path.starts_with("file:")) {
    if (auto ok = create_directories(parent_of(path)); !ok) return fail("Failed to create data dir: " + ok.error());
  }

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto client = std::make_unique<Client>(raw);  // closes the handle on every path
  if (rc != SQLITE_OK) return fail("Failed to open database: " + error_text(raw) + ": " + path);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  {
    auto conn = client->lock();
    if (!conn) return fail("Failed to lock connection: " + conn.error());
    // The mode in effect is read and ignored: a medium without WAL keeps its old mode.
    auto stmt = Statement::prepare(conn->handle(), "PRAGMA journal_mode=WAL");
    if (!stmt) return fail("Failed to enable WAL mode: " + stmt.error());
    auto row = stmt->step();
    if (!row) return fail("Failed to enable WAL mode: " + row.error());
    if (!*row) return fail("Failed to enable WAL mode: Query returned no rows");
  }

  {
    auto conn = client->get_connection();
    if (!conn) return fail(conn.error());
    if (auto ok = MigrationRunner::run_migrations(*conn); !ok) return fail(ok.error());
  }
  return std::make_shared<Database>(std::move(client));
}

}  // namespace database
