#pragma once
// Temporary files for drag-out, and the sweep of stale drag icons at start-up. All files
// lie directly in the temporary directory; nothing is created below it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

// TMPDIR when set and not empty, else /tmp; resolved afresh at each call.
std::filesystem::path temp_dir();

// The final path component of a page-given file name ("../x.png" -> "x.png", "a/b/" -> "b");
// nothing for names without one ("", "/", "..", ".").
std::optional<std::string> final_component(std::string_view name);

// Whether bytes are valid UTF-8 text (paths are bytes on Linux).
bool is_valid_text(std::string_view s);

// Removes "icon_" files older than one hour from the temporary directory; never fails.
// Problems are warnings on standard error; a summary line when something was removed.
void cleanup_old_temp_files();

}  // namespace commands
