#include "app/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/second_launch.hpp"
#include "app/startup.hpp"
#include "cli/cli.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/parallel_pool.hpp"
#include "runtime/thread_priority.hpp"
#include "shell/shell.hpp"

namespace app {

int main_entry(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which every writer reports and
  // cleans up after, instead of the signal ending the process mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  if (auto code = cli::run(argc, argv, setup_state)) return *code;

  // Only the window loads the window's libraries. Without them there is nothing to run: a
  // clear line and a failing status, not the abort of a fatal error.
  if (auto loaded = shell::load(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }

  // In the window, compressions give way to the window and the web view (set before the
  // pool's threads start).
  runtime::set_background_priority(true);
  runtime::init_parallel_pool();
  // The window's one runtime, handed to the shell; the process ends below without waiting
  // for it.
  runtime::AsyncRuntime rt(runtime::default_worker_count(), runtime::default_admission_limits());
  shell::Hooks hooks;
  hooks.runtime = &rt;
  hooks.setup = setup_state;
  hooks.teardown = [](const std::shared_ptr<state::AppState>& state) {
    if (state) state->teardown();
  };
  hooks.second_launch = on_second_launch;
  auto status = shell::run(argc, argv, std::move(hooks));
  if (!status) fatal("error while running the application: " + status.error());
  // The state is torn down by now. Compressions still running may be deep in a long encode
  // whose result has nowhere to go; returning would wait for them in the runtime's
  // destructor, so the process ends here instead.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*status);
}

}  // namespace app
