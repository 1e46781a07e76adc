#pragma once
// The setup hook, shared by the window and the command line.
#include <memory>
#include <string>

#include "state/app_state.hpp"

namespace app {

// Sweeps old drag icons, opens the database (fatal on failure), starts the statistics
// writer and builds the state.
std::shared_ptr<state::AppState> setup_state();

// Writes a fatal message and ends the process at once, without teardown.
[[noreturn]] void fatal(const std::string& message);

}  // namespace app
