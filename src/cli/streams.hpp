#pragma once
// Standard output belongs to the command's results. Anything else that writes to it (the
// engine's log lines, a library) is sent to standard error instead.
#include <cstdio>

namespace cli {

// Returns a stream on the original standard output and points file descriptor 1 at
// standard error. Call once, before any other thread starts.
std::FILE* take_stdout();

}  // namespace cli
