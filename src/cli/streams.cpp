/*
 * Gives results a private copy of standard output, at descriptor 3 or above, and falls back to
 * plain stdout when that fails.
 */
#include "cli/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.hpp"

namespace cli {

std::FILE* take_stdout() {
  std::fflush(stdout);
  file_io::Fd fd{::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)};
  if (!fd) return stdout;
  std::FILE* results = ::fdopen(fd.get(), "w");
  if (!results) return stdout;
  fd.release();  // the stream owns it now
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return results;
}

}  // namespace cli
