#pragma once
// Where the statistics database lives: the per-user data directory
// ($XDG_DATA_HOME, else $HOME/.local/share), the application's folder, "pixmint.db".
// Computed at every start, stored nowhere.
#include <functional>
#include <optional>
#include <string>

namespace database {

inline constexpr char kDatabaseFileName[] = "pixmint.db";

// The home directory recorded for the current user id in the user database.
[[nodiscard]] std::optional<std::string> user_database_home();

// The per-user data directory from the values of XDG_DATA_HOME and HOME (null when unset);
// `fallback_home` is asked only when HOME is unset or empty. Nothing when no home is known.
[[nodiscard]] std::optional<std::string> data_directory(
    const char* xdg_data_home, const char* home,
    const std::function<std::optional<std::string>()>& fallback_home = user_database_home);

// The database file's path for this process's environment; nothing when no home is known.
[[nodiscard]] std::optional<std::string> database_file_path();

}  // namespace database
