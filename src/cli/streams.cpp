#include "cli/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace cli {

std::FILE* take_stdout() {
  std::fflush(stdout);
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return stdout;
  std::FILE* results = ::fdopen(fd, "w");
  if (!results) {
    ::close(fd);
    return stdout;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return results;
}

}  // namespace cli
