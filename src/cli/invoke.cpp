// pixmint invoke COMMAND [JSON|-]: one command through the real dispatcher, with the real
// start-up and teardown; the reply is the only line on standard output.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <future>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "commands/dispatcher.hpp"
#include "common/diagnostics.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/parallel_pool.hpp"

namespace cli {

namespace {

// The option list repeats kSpecs and the {} default repeats the initial value of body in
// run_invoke.
constexpr const char* kHelp =
    "Usage: pixmint invoke [OPTION]... COMMAND [JSON|-]\n"
    "Run one back-end command exactly as the window's page would, with the arguments\n"
    "given as a JSON object (default {}; - reads it from standard input), and print\n"
    "its JSON reply or its error text (as a JSON string) on standard output.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose  also print the engine's diagnostic lines on standard error\n"
    "  -h, --help     display this help and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the command replied with a value\n"
    "  1  the command replied with an error, or is not known\n"
    "  2  the command line was wrong, or standard input could not be read\n";

constexpr std::array<OptionSpec, 2> kSpecs{{{'v', "verbose", false}, {'h', "help", false}}};

// Takes the bytes as they are, without looking at the JSON. Empty input gives an empty body, not
// the default {}.
Result<std::string> read_stdin() {
  auto bytes = file_io::read_to_end(STDIN_FILENO);
  if (!bytes) return fail("cannot read standard input: " + bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Settles every usage error before setup is called, so a wrong command line never opens the
// database. After that it waits for one reply, prints it and tears the state down.
int run_invoke(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup, const RuntimeFn& engine) {
  // Options come before COMMAND only: the JSON that follows may start with '-'.
  std::size_t first = 0;
  while (first < args.size() && args[first].size() > 1 && args[first][0] == '-') ++first;
  // Given -v COMMAND -5, first is 1 and only -v is parsed as an option. A lone - is too short to
  // count as one and ends the scan.
  const std::vector<std::string> leading(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first));
  auto parsed = parse_options(leading, kSpecs);
  if (!parsed) return usage_error("invoke", parsed.error());
  bool verbose = false;
  for (const ParsedOption& o : parsed->options) {
    if (o.name == "help") {
      std::fputs(kHelp, out);
      return 0;
    }
    verbose = verbose || o.name == "verbose";
  }
  std::size_t operands = args.size() - first;
  if (first < args.size() && args[first] == "--") {
    ++first;
    --operands;
  }
  if (operands == 0) return usage_error("invoke", "missing command name");
  if (operands > 2) return usage_error("invoke", "too many arguments");
  const std::string& name = args[first];
  std::string body = "{}";
  if (operands == 2) {
    // Read before setup, so a failed read ends with status 2 and no state to tear down.
    if (args[first + 1] == "-") {
      auto in = read_stdin();
      if (!in) return usage_error("invoke", in.error());
      body = std::move(*in);
    } else {
      body = args[first + 1];
    }
  }
  diagnostics::set_informational(verbose);

  runtime::init_parallel_pool();
  auto state = setup();
  commands::Context ctx{state, nullptr, &engine()};
  // Carries the reply back to this thread, whichever thread the callback runs on.
  std::promise<commands::Reply> promise;
  auto future = promise.get_future();
  const bool known = commands::dispatch(ctx, name, body, [&promise](commands::Reply r) {
    promise.set_value(std::move(r));
  });
  // The future is waited on only for a known command. For any other name the error reply is built
  // here, as waiting for a value that is never set would block for good.
  commands::Reply reply = known ? future.get() : commands::error_reply(commands::unknown_command_error(name));
  // Written by length, so the reply goes out whole whatever bytes it holds. An error reply takes
  // the same stream, and only the exit status tells the two apart.
  std::fwrite(reply.json.data(), 1, reply.json.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  state->teardown();
  return reply.ok ? 0 : 1;
}

}  // namespace cli
