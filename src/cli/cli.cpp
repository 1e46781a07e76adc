/*
 * Looks at the first argument to decide whether the process acts as a command-line tool or opens
 * the window. Help and version texts are printed at once. For a command word, the remaining
 * arguments, the output stream and the setup hook go to the matching function, whose status is
 * returned once the streams are flushed.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/streams.hpp"

#ifndef PIXMINT_VERSION
// Keeps kVersion compiling when the build defines no version, as the macro is joined to string
// literals.
#define PIXMINT_VERSION "0"
#endif

namespace cli {

namespace {

constexpr const char* kHelp =
    "Usage: pixmint [COMMAND [ARGUMENT]...]\n"
    "Make image files smaller or convert them to JPEG, PNG, WebP or AVIF.\n"
    "Without a command, open the window.\n"
    "\n"
    "Commands:\n"
    "  compress [OPTION]... FILE...  compress files and write the results\n"
    "  invoke COMMAND [JSON|-]       run one back-end command and print its reply\n"
    "  stats [--json]                print the lifetime statistics\n"
    "'pixmint COMMAND --help' describes each command and its options.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n";

constexpr const char* kVersion =
    "pixmint " PIXMINT_VERSION "\n"
    "Copyright (C) the Pixmint developers.\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

int usage_error(const char* word, const std::string& text) {
  std::fprintf(stderr, "pixmint %s: %s\nTry 'pixmint %s --help' for more information.\n", word, text.c_str(), word);
  return 2;
}

std::optional<int> run(int argc, char** argv, const SetupFn& setup) {
  if (argc < 2) return std::nullopt;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (word == "--version") {
    std::fputs(kVersion, stdout);
    return 0;
  }
  // An unknown first word, such as a file name, is no error here: the empty result leaves it to
  // the window.
  if (word != "compress" && word != "invoke" && word != "stats") return std::nullopt;
  const std::vector<std::string> rest(argv + 2, argv + argc);
  std::FILE* out = take_stdout();
  std::optional<runtime::AsyncRuntime> made;
  // The lambda refers to made, which outlives the command call, so a runtime that was started is
  // destroyed only after the flushes below.
  const RuntimeFn engine = [&made]() -> runtime::AsyncRuntime& {
    if (!made) made.emplace(runtime::default_worker_count(), runtime::default_admission_limits());
    return *made;
  };
  int status = 2;
  if (word == "compress") status = run_compress(rest, out, setup, engine);
  else if (word == "invoke") status = run_invoke(rest, out, setup, engine);
  else status = run_stats(rest, out, setup);
  std::fflush(out);
  std::fflush(stderr);
  return status;
}

}  // namespace cli
