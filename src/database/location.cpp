/*
 * Works out the database file's path from the environment, asking the system's user database for a
 * home directory when HOME gives none.
 */
#include "database/location.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/app_id.hpp"

namespace database {

std::optional<std::string> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (;;) {
    struct passwd pw{};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found);
    // ERANGE means the record did not fit, so the buffer doubles: 16384 bytes grow in six steps to
    // 1048576, where a further ERANGE ends the search with no result.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !pw.pw_dir || !*pw.pw_dir) return std::nullopt;
    // pw_dir points into buffer, so the text is copied before buffer goes.
    return std::string(pw.pw_dir);
  }
}

std::optional<std::string> data_directory(const char* xdg_data_home, const char* home,
                                          const std::function<std::optional<std::string>()>& fallback_home) {
  // A relative XDG_DATA_HOME is invalid by the base-directory convention and is ignored.
  if (xdg_data_home && xdg_data_home[0] == '/') return std::string(xdg_data_home);
  std::optional<std::string> base;
  if (home && *home) {
    base = home;
  } else if (fallback_home) {
    base = fallback_home();
  }
  if (!base || base->empty()) return std::nullopt;
  // A home of / gives /.local/share and /home/u gives /home/u/.local/share, without a doubled
  // slash.
  if (base->back() != '/') *base += '/';
  return *base + ".local/share";
}

std::optional<std::string> database_file_path() {
  auto dir = data_directory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!dir) return std::nullopt;
  if (dir->back() != '/') *dir += '/';
  return *dir + std::string(app_id::kAppId) + "/" + kDatabaseFileName;
}

}  // namespace database
