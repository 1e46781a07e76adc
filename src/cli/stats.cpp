// pixmint stats [--json]: the four lifetime figures.
#include <cstdio>
#include <string>

#include "analytics/analytics.hpp"
#include "app/startup.hpp"
#include "cli/commands.hpp"
#include "commands/commands.hpp"
#include "common/text.hpp"

namespace cli {

int run_stats(const std::vector<std::string>& args) {
  const bool as_json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !as_json) {
    std::fputs("usage: pixmint stats [--json]\n", stderr);
    return 2;
  }
  auto state = app::setup_state();
  const auto& db = *state->database;
  auto total = analytics::Analytics::get_total_compressions(db);
  auto saved = analytics::Analytics::get_total_memory_saved(db);
  auto average = analytics::Analytics::get_average_compression_percent(db);
  auto types = analytics::Analytics::get_file_type_stats(db);
  int status = 0;
  for (const std::string* err : {total ? nullptr : &total.error(), saved ? nullptr : &saved.error(),
                                 average ? nullptr : &average.error(), types ? nullptr : &types.error()}) {
    if (err) {
      std::fprintf(stderr, "%s\n", err->c_str());
      status = 1;
    }
  }
  if (status == 0) {
    if (as_json) {
      std::string out = "{\"total_compressions\":" + std::to_string(*total) +
                        ",\"total_memory_saved\":" + std::to_string(*saved) +
                        ",\"average_compression_percent\":" + text::json_number(*average) + ",\"file_type_stats\":" + commands::file_type_stats_json(*types) + "}";
      std::puts(out.c_str());
    } else {
      std::printf("Total compressions: %lld\n", static_cast<long long>(*total));
      std::printf("Total bytes saved: %lld\n", static_cast<long long>(*saved));
      std::printf("Average saving: %.1f%%\n", *average);
      for (const auto& row : *types) std::printf("  %s: %lld\n", row.file_type.c_str(), static_cast<long long>(row.count));
    }
  }
  state->teardown();
  return status;
}

}  // namespace cli
