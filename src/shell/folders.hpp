#pragma once
// Dropped folders become the image files inside them. Runs on a worker: it walks the disk.
#include <cstddef>
#include <string>
#include <vector>

namespace shell::folders {

// Files taken from dropped folders, at most; the rest of a huge drop is left out with a warning.
inline constexpr std::size_t kMaxFolderFiles = 10000;

struct Expanded {
  std::vector<std::string> paths;
  std::size_t left_out = 0;  // images past the cap, not counted beyond it
};

// Every path that is not a folder is kept as given, in place. A folder (a link to one
// included) is replaced by the files below it, recursively, whose leading bytes are an image
// signature, whatever their names; each dropped folder's files come sorted by path. Links to folders
// below a dropped folder are not followed, so a link loop cannot trap the walk. Unreadable
// folders and files are skipped.
Expanded expand(const std::vector<std::string>& paths, std::size_t max_files = kMaxFolderFiles);

}  // namespace shell::folders
