#include "commands/drag_icon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/text.hpp"
#include "pipeline/icon.hpp"

namespace commands {

Status write_drag_icon(std::span<const std::uint8_t> data, const std::string& icon_path) {
  auto encoded = pipeline::make_icon(data, std::filesystem::path(icon_path).extension().string());
  if (!encoded) return fail(encoded.error());

  const int fd = ::open(icon_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(text::os_error(errno));
  std::size_t done = 0;
  while (done < encoded->size()) {
    const ssize_t n = ::write(fd, encoded->data() + done, encoded->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(text::os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(text::os_error(errno));
  return {};
}

}  // namespace commands
