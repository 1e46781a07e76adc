#include "commands/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "common/diagnostics.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "state/drag_dir.hpp"

namespace commands {

namespace {

constexpr std::time_t kIconMaxAgeSeconds = 3600;

void warn_not_removed(const std::string& path, int err) {
  std::fprintf(stderr, "Warning: Failed to clean up old temp file %s: %s\n", text::quoted(path).c_str(),
               text::os_error(err).c_str());
}

// Removes the drag folder name under parent when no live run holds its lock: the files in it
// first, then the folder; returns how many files went. The folder is held open and locked
// throughout, so every removal happens in it, whatever its name comes to point at.
std::size_t sweep_drag_dir(int parent_fd, const std::filesystem::path& parent, const std::string& name) {
  file_io::Fd dir{::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!dir) return 0;  // not a folder, or a link to one: not ours
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return 0;
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return 0;  // its run is alive (or another sweep has it)
  const auto path = (parent / name).string();
  file_io::Fd copy{::dup(dir.get())};
  std::unique_ptr<DIR, int (*)(DIR*)> listing(copy ? ::fdopendir(copy.get()) : nullptr, ::closedir);
  if (!listing) {
    warn_not_removed(path, errno);
    return 0;
  }
  copy.release();  // the listing owns it now
  std::size_t removed = 0;
  bool emptied = true;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view file(entry->d_name);
    if (file == "." || file == "..") continue;
    if (::unlinkat(dir.get(), entry->d_name, 0) != 0) {  // a link goes, never what it points to
      warn_not_removed(path + "/" + std::string(file), errno);
      emptied = false;
      continue;
    }
    ++removed;
  }
  if (emptied && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) warn_not_removed(path, errno);
  return removed;
}

}  // namespace

bool is_valid_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::filesystem::path temp_dir() {
  // An empty TMPDIR would put files in the working directory; treat it as unset.
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return std::filesystem::path(env);
  return std::filesystem::path("/tmp");
}

std::optional<std::string> final_component(std::string_view name) {
  // Trailing separators and "." components do not count; ".." means there is none.
  while (!name.empty()) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    const auto slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;  // "." alone
      name = name.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return std::string(last);
  }
  return std::nullopt;
}

void cleanup_old_temp_files() {
  const auto dir = temp_dir();
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) {
    std::fprintf(stderr, "Warning: Failed to read temp directory for cleanup: %s\n", text::os_error(errno).c_str());
    return;
  }
  const std::time_t cutoff = std::time(nullptr) - kIconMaxAgeSeconds;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(state::kDragDirPrefix)) {
      removed += sweep_drag_dir(::dirfd(listing.get()), dir, std::string(name));
      continue;
    }
    if (!name.starts_with("icon_") || !is_valid_text(name)) continue;
    const std::string path = (dir / std::string(name)).string();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // follows links
    if (st.st_mtime >= cutoff) continue;
    if (::unlink(path.c_str()) != 0) {
      std::fprintf(stderr, "Warning: Failed to clean up old temp file %s: %s\n", text::quoted(path).c_str(),
                   text::os_error(errno).c_str());
      continue;
    }
    ++removed;
  }
  if (removed > 0 && diagnostics::informational()) {
    std::fprintf(stderr, "\u2713 Cleaned up %zu old temporary file(s) from previous sessions\n", removed);
  }
}

}  // namespace commands
