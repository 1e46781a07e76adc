#pragma once
// Temporary files for drag-out, and the sweep of stale drag icons at start-up.

namespace commands {

// Removes "icon_" files older than one hour from the temporary directory; never fails.
void cleanup_old_temp_files();

}  // namespace commands
