#include "shell/folders.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "image/format.hpp"

namespace shell::folders {

namespace {

namespace fs = std::filesystem;

// Enough for every signature the detector knows (the longest looks at the first 16 bytes).
constexpr std::size_t kSignatureBytes = 64;

bool looks_like_image(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<char, kSignatureBytes> head{};
  in.read(head.data(), head.size());
  const auto n = static_cast<std::size_t>(in.gcount());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  return image::detect_format({bytes, n}).has_value();
}

void walk(const fs::path& folder, std::size_t max_files, Expanded& out) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // follows links to files, never into folders
    if (!looks_like_image(it->path())) continue;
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
