#pragma once
// The images in a folder tree, found by their leading bytes: the one walk behind the command
// line's recursive inputs and the shell's dropped folders. Its rules:
// - every regular file below the root whose bytes carry an image signature, whatever its
//   name, comes back, in path order (a folder's files together);
// - names beginning with "." below the root (hidden files and folders) are passed over; the
//   root is walked whatever its name;
// - links to files are taken; links to folders below the root are never followed, so a link
//   loop cannot trap the walk (a root that is a link to a folder is walked);
// - pipes, sockets, devices and broken links are passed over, as are files that are no image;
// - a folder that cannot be listed and a file that cannot be opened or read are reported as
//   unreadable, with the system's text, never dropped in silence;
// - at most max_images images are listed; the rest are counted (every file is still sniffed).
// Runs off the UI thread: it reads every file's first bytes.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/format.hpp"

namespace image {

struct WalkOptions {
  std::size_t max_images = std::numeric_limits<std::size_t>::max();
  // Folders below the root for which this answers true are not walked (the command line's
  // output folder inside its input).
  std::function<bool(const std::filesystem::path&)> skip_folder;
};

struct FolderWalk {
  struct Image {
    std::string path;
    SourceFormat format;
    struct stat status{};  // before the sniff moved its access time
  };
  struct Unreadable {
    std::string path;
    std::string text;  // the system's own text, without a prefix
    bool folder = false;
  };
  std::vector<Image> images;            // in path order
  std::vector<Unreadable> unreadable;   // in path order
  std::size_t left_out = 0;             // images past max_images
};

[[nodiscard]] FolderWalk walk_folder(const std::filesystem::path& root, const WalkOptions& options = {});

}  // namespace image
