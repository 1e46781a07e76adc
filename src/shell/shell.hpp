#pragma once
// The application shell: window, page, bridge, drag and drop, single instance. This is the
// only interface of the platform layer; backends live in their own folders.
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "common/result.hpp"

namespace shell {

struct Hooks {
  // Runs once on the UI thread after the window exists and before the page's first request.
  std::function<std::shared_ptr<app::AppState>()> setup;
  // Runs once after the event loop has ended.
  std::function<void(const std::shared_ptr<app::AppState>&)> teardown;
};

// Runs the window until it closes; an error when the shell could not run at all.
[[nodiscard]] Result<int> run(int argc, char** argv, Hooks hooks);

}  // namespace shell
