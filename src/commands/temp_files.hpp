#pragma once
// Temporary files for drag-out, and the sweep at start-up of what earlier runs left behind.
// A run's drag files and icons lie in its own folder under the temporary directory
// (state/drag_dir.hpp); icons of older versions lie directly in it.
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

// Removes the drag folders of runs that have ended (their lock can be taken) with what they
// hold, never following a link, and "icon_" files older than one hour from the temporary
// directory; never fails. Problems are warnings on standard error; a summary line counts
// the files removed.
void cleanup_old_temp_files();

}  // namespace commands
