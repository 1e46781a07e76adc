/*
 * Gathers the regular files of a folder tree using a stack of folders still to visit, then sorts
 * their paths and sniffs each one for an image format. Sorting before sniffing makes the result,
 * including which images fall within the limit, independent of the order in which the file system
 * lists entries. Folder failures from the first stage and file failures from the second share one
 * list, so it is sorted at the end.
 */
#include "image/folder_walk.hpp"

#include <algorithm>
#include <system_error>

#include "image/sniff.hpp"

namespace image {

namespace {

namespace fs = std::filesystem;

bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name.front() == '.';
}

// Lists every folder below root (never through a link) and gathers the files to sniff.
void list(const fs::path& root, const WalkOptions& options, std::vector<fs::path>& files, FolderWalk& out) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (hidden(p)) continue;
      std::error_code type_ec;
      // The link's own type is tested first, so a link to a folder is no directory here, nor a
      // regular file through status below, and is dropped.
      const fs::file_status own = it->symlink_status(type_ec);
      if (type_ec) continue;  // gone since it was listed
      if (fs::is_directory(own)) {
        if (!options.skip_folder || !options.skip_folder(p)) folders.push_back(p);
      } else if (fs::is_regular_file(own) || (fs::is_symlink(own) && fs::is_regular_file(it->status(type_ec)))) {
        files.push_back(p);
      }
    }
    if (ec) out.unreadable.push_back({folder.string(), ec.message(), true});
  }
}

}  // namespace

FolderWalk walk_folder(const fs::path& root, const WalkOptions& options) {
  FolderWalk out;
  std::vector<fs::path> files;
  list(root, options, files, out);
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    auto sniffed = sniff_file(p.string());
    if (!sniffed) {
      using Kind = SniffFailure::Kind;
      const Kind kind = sniffed.error().kind;
      if (kind == Kind::Open || kind == Kind::Read) out.unreadable.push_back({p.string(), sniffed.error().text, false});
      continue;
    }
    // Tested after the sniff, so left_out counts images only: five images with a limit of 2 give
    // left_out 3.
    if (out.images.size() >= options.max_images) {
      ++out.left_out;
      continue;
    }
    out.images.push_back({p.string(), sniffed->format, sniffed->status});
  }
  std::sort(out.unreadable.begin(), out.unreadable.end(),
            [](const auto& a, const auto& b) { return fs::path(a.path) < fs::path(b.path); });
  return out;
}

}  // namespace image
