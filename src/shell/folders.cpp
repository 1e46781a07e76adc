/*
 * Replaces each folder in a list of paths by the files a walk finds in it, with one image
 * allowance shared across the folders.
 */
#include "shell/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "image/folder_walk.hpp"

namespace shell::folders {

namespace fs = std::filesystem;

Expanded expand(const std::vector<std::string>& paths, std::size_t max_files) {
  Expanded out;
  std::size_t taken = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      out.paths.push_back(path);
      continue;
    }
    // The allowance still left: with max_files 10 and 7 taken, this folder gets 3. The min keeps
    // the unsigned subtraction from wrapping.
    auto walked = image::walk_folder(path, {.max_images = max_files - std::min(max_files, taken)});
    std::vector<std::string> found;
    for (auto& i : walked.images) found.push_back(std::move(i.path));
    for (auto& u : walked.unreadable) found.push_back(std::move(u.path));
    // Comparing as paths goes component by component, so a/z comes before a-b/x, which plain
    // string order would reverse.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
    taken += walked.images.size();
    out.left_out += walked.left_out;
    out.paths.insert(out.paths.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace shell::folders
