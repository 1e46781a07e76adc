// pixmint invoke COMMAND [JSON]: one command through the real dispatcher, with the real
// start-up and teardown; the reply is the last line of standard output.
#include <cstdio>
#include <future>

#include "app/startup.hpp"
#include "cli/commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "runtime/async_runtime.hpp"

namespace cli {

int run_invoke(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: pixmint invoke COMMAND [JSON]\n", stderr);
    return 2;
  }
  app::init_parallel_pool();
  auto state = app::setup_state();
  commands::Context ctx{state, nullptr, &runtime::async_runtime()};

  std::promise<commands::Reply> promise;
  auto future = promise.get_future();
  const std::string body = args.size() == 2 ? args[1] : "{}";
  const bool known = commands::dispatch(ctx, args[0], body, [&promise](commands::Reply r) {
    promise.set_value(std::move(r));
  });
  commands::Reply reply = known ? future.get()
                                : commands::error_reply(commands::unknown_command_error(args[0]));
  std::fflush(stdout);
  std::fwrite(reply.json.data(), 1, reply.json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  state->teardown();
  return reply.ok ? 0 : 1;
}

}  // namespace cli
