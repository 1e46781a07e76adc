#include "cli/cli.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"

namespace cli {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  pixmint                         open the window\n"
    "  pixmint compress [--level N] [--format jpg|jpeg|png|webp|avif] [--out DIR] [--json] [--force] FILE...\n"
    "                                  compress files in parallel; results go to DIR/<name>-compressed.<ext>\n"
    "  pixmint invoke COMMAND [JSON]   run one back-end command as the page would and print its reply\n"
    "  pixmint stats [--json]          print the lifetime statistics\n"
    "  pixmint --help | --version\n";

}  // namespace

std::optional<int> run(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view word = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (word == "--help" || word == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (word == "--version") {
    std::puts("pixmint 1.3.0");
    return 0;
  }
  if (word == "compress") return run_compress(rest);
  if (word == "invoke") return run_invoke(rest);
  if (word == "stats") return run_stats(rest);
  return std::nullopt;
}

}  // namespace cli
