/*
 * Answers a request for the window with a stderr message and status 1.
 */
#include <cstdio>

#include "shell/shell.hpp"

namespace shell {

Result<int> run(int, char**, Hooks) {
  std::fprintf(stderr, "The window is not available in this build yet; use `pixmint --help` for the command line.\n");
  return 1;
}

}  // namespace shell
