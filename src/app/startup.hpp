#pragma once
// Start-up steps shared by the window and the command line.
#include <memory>
#include <string>

#include "app/app_state.hpp"

namespace app {

// Configures the data-parallel pool and writes the "Initialized with" line.
void init_parallel_pool();

// The setup hook: sweep old drag icons, open the database (fatal on failure), start the
// statistics writer, build the state.
std::shared_ptr<AppState> setup_state();

// Writes a fatal message and ends the process at once, without teardown.
[[noreturn]] void fatal(const std::string& message);

}  // namespace app
