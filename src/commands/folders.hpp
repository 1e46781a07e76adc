#pragma once
// Dropped folders become the image files inside them. Runs on a worker: it walks the disk.
#include <cstddef>
#include <string>
#include <vector>

#include "state/app_state.hpp"

namespace commands::folders {

// Files taken from dropped folders, at most; the rest of a huge drop is left out with a warning.
inline constexpr std::size_t kMaxFolderFiles = 10000;

struct Expanded {
  std::vector<std::string> paths;
  std::size_t left_out = 0;  // images past the cap
};

// Every path that is not a folder is kept as given, in place. A folder (a link to one
// included) is replaced by the images below it by image::walk_folder's rules, in path order,
// with what the walk could not read among them: the page probes those as it probes any
// dropped file, so each becomes a failed card or is counted in its notice of skipped files.
// At most max_files images come from folders.
Expanded expand(const std::vector<std::string>& paths, std::size_t max_files = kMaxFolderFiles);

// A drop as the page gets it: the dropped paths with folders expanded, each registered in state
// under the id the page refers to it by (state/references.hpp). The shell's door for paths that
// came from the desktop; the page has no such door (take_drop is not among its commands).
struct Taken {
  std::vector<std::string> paths;
  std::vector<std::string> ids;
};
Taken take_drop(state::AppState& state, const std::vector<std::string>& paths);

}  // namespace commands::folders
