#pragma once
// The command-line front on the same engine. Only its own words are handled here.
#include <optional>

namespace cli {

// The exit status when argv names a command-line word; nothing when the window should open.
std::optional<int> run(int argc, char** argv);

}  // namespace cli
