#pragma once
// The command-line front on the same engine. Only its own words are handled here.
#include <functional>
#include <memory>
#include <optional>

#include "state/app_state.hpp"

namespace cli {

// Builds the shared state exactly as the window's setup hook does; called once a command
// needs it (never for --help or a usage error).
using SetupFn = std::function<std::shared_ptr<state::AppState>()>;

// The exit status when argv names a command-line word; nothing when the window should open.
std::optional<int> run(int argc, char** argv, const SetupFn& setup);

}  // namespace cli
