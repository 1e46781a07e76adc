/*
 * Turns a request body into a compression job and the finished job into one JSON reply.
 * compress_image reads and checks its arguments in a fixed order and answers at the first bad one,
 * so nothing is scheduled for a faulty request. The job's result then reaches a callback that
 * records it for analytics and replies, either with the bytes or with the id of a kept result. The
 * text builders are split so both reply forms share the same members. Cancelling takes a separate
 * path, by file id through the runtime.
 */
#include <cstdio>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "common/text.hpp"
#include "pipeline/schedule.hpp"
#include "runtime/async_runtime.hpp"

namespace commands {

namespace {
constexpr std::uint8_t kDefaultLevel = 75;
constexpr std::string_view kCancelled = "Compression cancelled";

// `longEdge` (16 to 65535) and `metadata` ("remove", "keepWithoutLocation", "keepAll"), both
// optional: without them the output is the source's size with no metadata.
Result<pipeline::OutputOptions> output_options(const Args& args) {
  // Starts from the defaults; only options the request names are overwritten.
  pipeline::OutputOptions options;
  // Two layers: the Result fails for a bad value, while the optional inside it is empty when the
  // argument is absent. An absent edge is therefore no error and leaves long_edge empty.
  auto edge = args.optional_uint("longEdge", pipeline::kMinLongEdge, pipeline::kMaxLongEdge);
  if (!edge) return fail(edge.error());
  options.long_edge = *edge;
  auto metadata = args.optional_string("metadata");
  if (!metadata) return fail(metadata.error());
  if (*metadata) {
    if (**metadata == "remove") options.metadata = pipeline::MetadataPolicy::RemoveAll;
    else if (**metadata == "keepWithoutLocation") options.metadata = pipeline::MetadataPolicy::KeepWithoutLocation;
    else if (**metadata == "keepAll") options.metadata = pipeline::MetadataPolicy::KeepAll;
    else {
      // Matching is exact, so "Remove" with a capital ends here as an error instead of falling
      // back to the default policy.
      return fail("invalid argument `metadata` for command `compress_image`: expected \"remove\", "
                  "\"keepWithoutLocation\" or \"keepAll\", got \"" + **metadata + "\"");
    }
  }
  return options;
}
}

std::string compress_params_line(const std::string& path, const std::string& file_id,
                                 const std::optional<std::uint8_t>& level, const std::optional<std::string>& format) {
  std::string line = "[compress_image] Received params - path: " + text::quoted(path) +
                     ", file_id: " + text::quoted(file_id) + ", compression_level: ";
  // Shows the level as requested, before the default is applied: a request without one logs None
  // although it runs at 75. Level 80 without a format gives "compression_level: Some(80),
  // output_format: None".
  line += level ? "Some(" + std::to_string(*level) + ")" : "None";
  line += ", output_format: ";
  line += format ? "Some(" + text::quoted(*format) + ")" : "None";
  return line;
}

void append_result_fields(std::string& out, const CompressionResult& r, bool with_bytes) {
  // The text has no leading or trailing comma, so a caller can wrap it in braces or go on with
  // ",\"name\":" as compress_image does for result_id.
  out += "\"success\":true";
  out += ",\"original_size\":" + std::to_string(r.original_size);
  out += ",\"compressed_size\":" + std::to_string(r.compressed_size);
  out += ",\"savings_bytes\":" + std::to_string(r.savings_bytes);
  out += ",\"savings_percent\":" + text::json_number(r.savings_percent);
  out += ",\"message\":";
  json::append_string(out, r.message);
  if (with_bytes) {
    out += ",\"compressed_bytes\":";
    json::append_byte_array(out, r.compressed_bytes);
  }
  out += ",\"output_format\":";
  json::append_string(out, r.output_format);
  if (const auto& d = r.dimensions) {
    out += ",\"source_width\":" + std::to_string(d->source_width);
    out += ",\"source_height\":" + std::to_string(d->source_height);
    out += ",\"output_width\":" + std::to_string(d->output_width);
    out += ",\"output_height\":" + std::to_string(d->output_height);
  }
}

std::string to_json(const CompressionResult& r) {
  std::string out;
  // A byte takes at most four characters, as in "255,", so 1000 bytes reserve 4256. The 256 is for
  // the other members; a longer message only makes the string grow.
  out.reserve(256 + r.compressed_bytes.size() * 4);
  out += '{';
  append_result_fields(out, r, true);
  out += '}';
  return out;
}

void compress_image(const Context& ctx, const std::string& body, ReplyFn reply) {
  static constexpr std::string_view kName = "compress_image";
  auto state = require_state(ctx, kName);
  if (!state) return reply(error_reply(state.error()));
  const Args args(kName, body);
  // The page names a dropped file by its id; other callers name the path.
  auto source_id = args.optional_string("sourceId");
  if (!source_id) return reply(error_reply(source_id.error()));
  // A placeholder: each branch below either assigns a real path or replies and returns.
  Result<std::string> path = fail("");
  if (*source_id) {
    // With a sourceId the path argument is not read at all, even if the body has both.
    auto known = (*state)->sources.path(**source_id);
    if (!known) return reply(error_reply("Unknown file: " + **source_id));
    path = std::move(*known);
  } else {
    path = args.required_string("path");
    if (!path) return reply(error_reply(path.error()));
  }
  auto file_id = args.required_string("fileId");
  if (!file_id) return reply(error_reply(file_id.error()));
  auto level = args.optional_u8("compressionLevel");
  if (!level) return reply(error_reply(level.error()));
  auto format = args.optional_string("outputFormat");
  if (!format) return reply(error_reply(format.error()));
  // Kept: the result is written once to the drag folder and the reply names it instead of
  // carrying its bytes.
  auto keep = args.optional_bool("keepResult");
  if (!keep) return reply(error_reply(keep.error()));
  auto options = output_options(args);
  if (!options) return reply(error_reply(options.error()));

  // Has to be built while path and format still hold their values; both are moved into the request
  // below.
  const std::string line = compress_params_line(*path, *file_id, *level, *format) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  // Copied before the move below, because the keep hook still needs the source path when the job
  // runs.
  const std::string source = *path;
  // The default replaces only an absent level; a given one goes through unchanged. file_id is
  // copied in as the job's id.
  pipeline::CompressionRequest request{std::move(*path), level->value_or(kDefaultLevel), std::move(*format),
                                       *file_id, *options, {}};
  // A kept result is written where it was made, and its bytes go before the reply.
  auto kept = std::make_shared<std::string>();
  // The hook and the reply callback are separate closures, so the id travels between them in the
  // shared string: the hook fills it, the callback reads it. Without keepResult there is no hook
  // and the string stays empty.
  if (*keep) {
    request.after = [state = *state, source, kept](CompressionResult& r) -> Status {
      auto id = keep_result(*state, r.compressed_bytes, source);
      if (!id) return fail(id.error());
      *kept = std::move(*id);
      // compressed_size is a field of its own, so the sizes in the reply and in the analytics
      // record do not depend on these bytes.
      r.compressed_bytes = {};
      return {};
    };
  }
  pipeline::schedule_compression(
      *ctx.runtime, std::move(request),
      [state = *state, keep = *keep, kept, reply = std::move(reply)](Result<CompressionResult> r) {
        // A failed job leaves here, so analytics counts successful compressions only.
        if (!r) return reply(error_reply(r.error()));
        if (state->analytics_writer) {
          state->analytics_writer->send({r->output_format, r->original_size, r->compressed_size});
        }
        if (!keep) return reply(ok_json(to_json(*r)));
        std::string out = "{";
        // The bytes are left out and result_id is added as the last member, before the closing
        // brace.
        append_result_fields(out, *r, false);
        out += ",\"result_id\":";
        json::append_string(out, *kept);
        reply(ok_json(out + "}"));
      });
}

std::size_t cancel_compressions(runtime::AsyncRuntime& rt, const std::vector<std::string>& file_ids) {
  std::size_t dropped = 0;
  // Adds up what the runtime reports for each id: counts of 1, 0 and 1 give 2. An id with nothing
  // waiting is no error, and an empty list gives 0.
  for (const auto& id : file_ids) dropped += rt.cancel_waiting(id, std::string(kCancelled));
  return dropped;
}

// {"fileIds": [id, ...]} -> the number of waiting compressions dropped.
void cancel(const Context& ctx, const std::string& body, ReplyFn reply) {
  // The name given here is the one in the dispatcher's table, not the function's, so argument
  // errors name the command the caller used.
  const Args args("cancel_compressions", body);
  auto ids = args.required_strings("fileIds");
  if (!ids) return reply(error_reply(ids.error()));
  // A bare decimal number is already valid JSON. No state is required, so this works before the
  // state is registered.
  reply(ok_json(std::to_string(cancel_compressions(*ctx.runtime, *ids))));
}

}  // namespace commands
