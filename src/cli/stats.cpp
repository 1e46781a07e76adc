// pixmint stats [--json]: the four lifetime figures.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "analytics/analytics.hpp"
#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "commands/commands.hpp"
#include "common/diagnostics.hpp"
#include "common/text.hpp"

namespace cli {

namespace {

constexpr const char* kHelp =
    "Usage: pixmint stats [OPTION]...\n"
    "Print the lifetime statistics: compressions, bytes saved, average saving and\n"
    "compressions per output format.\n"
    "\n"
    "Options:\n"
    "      --json     print them as one JSON object\n"
    "  -v, --verbose  also print the engine's diagnostic lines on standard error\n"
    "  -h, --help     display this help and exit\n";

constexpr std::array<OptionSpec, 3> kSpecs{{{'\0', "json", false}, {'v', "verbose", false}, {'h', "help", false}}};

// The store keeps the word each result was asked for, so JPEG comes as "jpg" and "jpeg": one
// format, one row (as the window shows it), most used first.
std::vector<analytics::FileTypeStat> merge_same_format(const std::vector<analytics::FileTypeStat>& rows) {
  // Rows of jpg 3, png 5 and jpeg 4 become jpeg 7 and png 5.
  std::vector<analytics::FileTypeStat> merged;
  for (const auto& row : rows) {
    const std::string type = row.file_type == "jpg" ? "jpeg" : row.file_type;
    auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.file_type == type; });
    if (it == merged.end()) merged.push_back({type, row.count});
    else it->count += row.count;
  }
  // Sorted after the merge, since adding counts together can change the order. The sort is stable,
  // so formats with equal counts stay in the order in which they first appeared.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return merged;
}

}  // namespace

// Bad options and stray operands are turned down before setup() runs. After it, both the printed
// and the failed outcome go through teardown(). The status is 0 when the figures were printed, 1
// when a query failed, and whatever usage_error() returns for a bad command line.
int run_stats(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup) {
  auto parsed = parse_options(args, kSpecs);
  if (!parsed) return usage_error("stats", parsed.error());
  if (!parsed->operands.empty()) return usage_error("stats", "unexpected argument '" + parsed->operands[0] + "'");
  bool as_json = false, verbose = false;
  // --help wins over the other options wherever it stands, and returns before setup() is called.
  // Operands were checked above, so "stats --help x" is still a usage error.
  for (const ParsedOption& o : parsed->options) {
    if (o.name == "help") {
      std::fputs(kHelp, out);
      return 0;
    }
    as_json = as_json || o.name == "json";
    verbose = verbose || o.name == "verbose";
  }
  diagnostics::set_informational(verbose);

  auto state = setup();
  const auto& db = *state->database;
  // All four figures are fetched before any is printed, so a failure in a later one cannot leave
  // half a result on out.
  auto total = analytics::Analytics::get_total_compressions(db);
  auto saved = analytics::Analytics::get_total_memory_saved(db);
  auto average = analytics::Analytics::get_average_compression_percent(db);
  auto types = analytics::Analytics::get_file_type_stats(db);
  if (types) *types = merge_same_format(*types);
  int status = 0;
  // Each failed query gets its own line on standard error, and one that worked gives a null
  // pointer, which is passed over. The pointers refer to errors held in the four locals above,
  // which outlive the loop.
  for (const std::string* err : {total ? nullptr : &total.error(), saved ? nullptr : &saved.error(),
                                 average ? nullptr : &average.error(), types ? nullptr : &types.error()}) {
    if (err) {
      std::fprintf(stderr, "pixmint stats: %s\n", err->c_str());
      status = 1;
    }
  }
  if (status == 0) {
    if (as_json) {
      std::string line = "{\"total_compressions\":" + std::to_string(*total) +
                         ",\"total_memory_saved\":" + std::to_string(*saved) +
                         ",\"average_compression_percent\":" + text::json_number(*average) +
                         ",\"file_type_stats\":" + commands::file_type_stats_json(*types) + "}\n";
      std::fputs(line.c_str(), out);
    } else {
      std::fprintf(out, "Total compressions: %lld\n", static_cast<long long>(*total));
      std::fprintf(out, "Total bytes saved: %lld\n", static_cast<long long>(*saved));
      std::fprintf(out, "Average saving: %.1f%%\n", *average);
      for (const auto& row : *types) std::fprintf(out, "  %s: %lld\n", row.file_type.c_str(), static_cast<long long>(row.count));
    }
    std::fflush(out);
  }
  state->teardown();
  return status;
}

}  // namespace cli
