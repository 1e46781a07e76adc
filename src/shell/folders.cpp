#include "shell/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "image/sniff.hpp"

namespace shell::folders {

namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, std::size_t max_files, Expanded& out) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // follows links to files, never into folders
    if (!image::sniff_file(it->path().string())) continue;
    if (out.paths.size() + found.size() >= max_files) {
      ++out.left_out;
      continue;
    }
    found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  out.paths.insert(out.paths.end(), found.begin(), found.end());
}

}  // namespace

Expanded expand(const std::vector<std::string>& paths, std::size_t max_files) {
  Expanded out;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      walk(path, max_files, out);
    } else {
      out.paths.push_back(path);
    }
  }
  return out;
}

}  // namespace shell::folders
