// Pictures of dropped files and kept results, by id, for the page's cards and comparison. To the
// URL scheme they go as binary answers; to `pixmint invoke`, as JSON arrays.
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "pipeline/schedule.hpp"

namespace commands {

namespace {

constexpr std::uint32_t kMaxEdge = 2048;

struct Referenced {
  std::string path;
  bool source = false;  // a dropped file, not a kept result
};

// {"sourceId": id} or {"resultId": id}: the file it names, or why there is none.
Result<Referenced> referenced(const Context& ctx, const Args& args, std::string_view command) {
  auto state = require_state(ctx, command);
  if (!state) return fail(state.error());
  auto source = args.optional_string("sourceId");
  if (!source) return fail(source.error());
  auto result = args.optional_string("resultId");
  if (!result) return fail(result.error());
  if (source->has_value() == result->has_value()) {
    return fail("invalid args for " + std::string(command) + ": expected one of sourceId and resultId");
  }
  if (*source) {
    if (auto path = (*state)->sources.path(**source)) return Referenced{*path, true};
    return fail("Unknown file: " + **source);
  }
  if (auto path = (*state)->results.path(**result)) return Referenced{*path, false};
  return fail("Unknown result: " + **result);
}

}  // namespace

// {"edge": 1..2048, "sourceId" | "resultId": id} -> the card's picture, a WebP with its short
// side edge pixels long, made on the one executor. A photo's JPEG is decoded at a reduced scale,
// so a drop of hundreds of photos gets its pictures quickly and the page never decodes a full
// photo for a card.
void card_picture(const Context& ctx, const std::string& body, ReplyFn reply) {
  const Args args("card_picture", body);
  auto edge = args.optional_uint("edge", 1, kMaxEdge);
  if (!edge) return reply(error_reply(edge.error()));
  if (!*edge) return reply(error_reply("invalid args for card_picture: expected edge from 1 to 2048"));
  auto file = referenced(ctx, args, "card_picture");
  if (!file) return reply(error_reply(file.error()));
  pipeline::schedule_card_picture(*ctx.runtime, std::move(file->path), **edge,
                                  [ctx, reply](Result<std::vector<std::uint8_t>> picture) {
                                    if (!picture) return reply(error_reply(picture.error()));
                                    reply(bytes_reply(ctx, std::move(*picture), "image/webp"));
                                  });
}

// {"sourceId" | "resultId": id} -> the file as it is on disk. A dropped file the web view would
// draw in other colours than our decoder gives (or not at all) comes as our decode, a PNG
// (pipeline::schedule_source_picture), so the comparison's before side is what gets compressed;
// anything that cannot be made so (too large, undecodable) comes as the file itself.
void full_picture(const Context& ctx, const std::string& body, ReplyFn reply) {
  const Args args("full_picture", body);
  auto file = referenced(ctx, args, "full_picture");
  if (!file) return reply(error_reply(file.error()));
  const auto type = sniff_file(file->path);
  const std::string mime = type ? std::string(*type) : "application/octet-stream";
  if (!file->source || !type || *type == "image/png" || *type == "image/gif") {
    return reply(file_reply(ctx, file->path, mime));
  }
  std::string path = file->path;
  pipeline::schedule_source_picture(*ctx.runtime, std::move(path),
                                    [ctx, reply, path = file->path, mime](Result<std::optional<std::vector<std::uint8_t>>> picture) {
                                      if (picture && *picture) return reply(bytes_reply(ctx, std::move(**picture), "image/png"));
                                      reply(file_reply(ctx, path, mime));
                                    });
}

}  // namespace commands
