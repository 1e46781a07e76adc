#pragma once
// The command-line front on the same engine. Only its own words are handled here.
#include <functional>
#include <memory>
#include <optional>

#include "runtime/async_runtime.hpp"
#include "state/app_state.hpp"

namespace cli {

// Builds the shared state exactly as the window's setup hook does; called once a command
// needs it (never for --help or a usage error).
using SetupFn = std::function<std::shared_ptr<state::AppState>()>;

// The runtime of the commands that do image work, made at the first call (once the arguments
// are read, so a usage error or --help starts no threads) and the same at every call.
using RuntimeFn = std::function<runtime::AsyncRuntime&()>;

// The exit status when argv names a command-line word; nothing when the window should open.
std::optional<int> run(int argc, char** argv, const SetupFn& setup);

}  // namespace cli
