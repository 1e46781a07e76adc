// The four statistics commands: each queries the shared database on its worker thread.
#include "analytics/analytics.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "common/text.hpp"

namespace commands {

namespace {

// Shared path of the commands below: check the state, run the query, write its value as JSON. Each
// branch replies once, and an error reply ends the call. T appears in no parameter, so callers
// must name it, and it has to match what the query returns.
template <typename T, typename Query, typename Write>
void answer(const Context& ctx, std::string_view name, Query query, Write write, const ReplyFn& reply) {
  auto state = require_state(ctx, name);
  if (!state) return reply(error_reply(state.error()));
  // The state can exist without a database, so this must come before the dereference below.
  if (!(*state)->database) return reply(error_reply("statistics database is not open"));
  Result<T> r = query(*(*state)->database);
  if (!r) return reply(error_reply(r.error()));
  reply(ok_json(write(*r)));
}

// std::to_string is overloaded and cannot be deduced as the Write argument; this gives it one
// signature.
std::string int_json(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Keeps the order of the rows: one row of "png" counted 3 times gives
// [{"file_type":"png","count":3}], and no rows give [].
std::string file_type_stats_json(const std::vector<analytics::FileTypeStat>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += "{\"file_type\":";
    json::append_string(out, rows[i].file_type);
    out += ",\"count\":" + std::to_string(rows[i].count) + "}";
  }
  return out + "]";
}

void get_total_compressions(const Context& ctx, const std::string&, ReplyFn reply) {
  answer<std::int64_t>(ctx, "get_total_compressions", analytics::Analytics::get_total_compressions, int_json, reply);
}

void get_total_memory_saved(const Context& ctx, const std::string&, ReplyFn reply) {
  answer<std::int64_t>(ctx, "get_total_memory_saved", analytics::Analytics::get_total_memory_saved, int_json, reply);
}

// The average is a double, so it needs a different writer from the integer totals.
void get_average_compression_percent(const Context& ctx, const std::string&, ReplyFn reply) {
  answer<double>(ctx, "get_average_compression_percent", analytics::Analytics::get_average_compression_percent,
                 text::json_number, reply);
}

void get_file_type_stats(const Context& ctx, const std::string&, ReplyFn reply) {
  answer<std::vector<analytics::FileTypeStat>>(
      ctx, "get_file_type_stats", analytics::Analytics::get_file_type_stats,
      file_type_stats_json, reply);
}

}  // namespace commands
