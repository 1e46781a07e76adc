#pragma once
// The application shell: window, page, bridge, drag and drop, single instance. This is the
// only interface of the platform layer; backends live in their own folders (gtk/).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"
#include "state/app_state.hpp"

namespace shell {

// A second launch handed to the running instance.
struct Payload {
  std::vector<std::string> args;  // as that process received them, its program path first
  std::string cwd;
};

// Events to every listener in the page. Safe from any thread; never waits. An error when
// the shell can no longer deliver (it is shutting down).
class EventSink {
 public:
  virtual ~EventSink() = default;
  [[nodiscard]] virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

struct Hooks {
  // Where commands, image work and the hooks below run; outlives the window. Required.
  runtime::AsyncRuntime* runtime = nullptr;
  // Runs once on the UI thread after the window exists and before the page's first request.
  std::function<std::shared_ptr<state::AppState>()> setup;
  // Runs once after the event loop has ended.
  std::function<void(const std::shared_ptr<state::AppState>&)> teardown;
  // Runs on an async runtime worker for each second launch, in the running instance.
  std::function<void(const Payload&, EventSink&)> second_launch;
};

// Loads the platform's backend, a module of its own found beside the program (a build tree)
// or at its installed place, once; the command line never calls it, so it never loads the
// window's libraries. Error texts, each after "Failed to load the window: ":
//   "no {module} beside the program or in {installed folder}"
//   the loader's own text (dlerror) when the module cannot be loaded or lacks its entry
//   "{path} is version {v}, the program {w}"
[[nodiscard]] Status load();

// Runs the window until it closes and returns the exit status (loading the backend first
// when load() has not); an error when the shell could not run at all. A second launch hands its arguments to the running instance and
// returns 0 without opening a display. "--automation" anywhere in argv allows WebDriver.
[[nodiscard]] Result<int> run(int argc, char** argv, Hooks hooks);

}  // namespace shell
