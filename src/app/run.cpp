#include "app/run.hpp"

#include "app/second_launch.hpp"
#include "app/startup.hpp"
#include "cli/cli.hpp"
#include "shell/shell.hpp"

namespace app {

int main_entry(int argc, char** argv) {
  if (auto code = cli::run(argc, argv)) return *code;

  init_parallel_pool();
  shell::Hooks hooks;
  hooks.setup = setup_state;
  hooks.teardown = [](const std::shared_ptr<AppState>& state) {
    if (state) state->teardown();
  };
  hooks.second_launch = on_second_launch;
  auto status = shell::run(argc, argv, std::move(hooks));
  if (!status) fatal("error while running the application: " + status.error());
  return *status;
}

}  // namespace app
