/*
 * Turns a request's method, path and query into a Route, and later a command's Reply into a
 * Response. route() chooses by method, then by path; where the query holds the arguments,
 * parse_query splits it, file, card_picture or save_file checks it, and the member helpers write
 * it out as JSON text. A failure in these steps ends the routing with an error. frame() needs the
 * same Route again, because its binary flag decides the error status. No state is kept between
 * calls.
 */
#include "shell/routes.hpp"

#include <charconv>

#include "commands/json.hpp"
#include "shell/host_script.hpp"

namespace shell::routes {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it, while
      // "%41" has size 3 and goes on to give 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return fail("bad escape");
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return fail("bad escape");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A missing key and an empty value look the same to the callers, which treat both as not given.
std::string value(const Query& q, std::string_view key) {
  const auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

}  // namespace

Result<Query> parse_query(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Split before decoding, so an escaped %26 or %3D stays part of its key or value. Only the
    // first '=' divides: "a=b=c" gives "a" the value "b=c".
    auto key = decode(pair.substr(0, eq));
    auto val = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !val) return fail("invalid query: a bad %-escape");
    // The last of several equal keys wins.
    out.insert_or_assign(std::move(*key), std::move(*val));
  }
  return out;
}

namespace {

// At most one of source= and result=; both empty is for the caller to judge.
Result<Reference> reference(const Query& q) {
  Reference r{value(q, "source"), value(q, "result")};
  if (!r.source.empty() && !r.result.empty()) return fail("both");
  return r;
}

}  // namespace

Result<Reference> file(const Query& q) {
  auto r = reference(q);
  // The text "both" from reference() never leaves this file; naming both ids or neither gets the
  // same refusal.
  if (!r || (r->source.empty() && r->result.empty())) {
    return fail("invalid file request: expected ?source=id or ?result=id");
  }
  return r;
}

Result<CardPicture> card_picture(const Query& q) {
  static constexpr std::string_view kExpected =
      "invalid card picture request: expected ?edge=1..2048&source=id|&result=id";
  const std::string edge_text = value(q, "edge");
  CardPicture out;
  const auto [end, ec] = std::from_chars(edge_text.data(), edge_text.data() + edge_text.size(), out.edge);
  // An empty text or one too large for 32 bits sets ec; "12px" parses as 12 but leaves end short
  // of the text's end. Zero parses well, so it is refused separately.
  if (ec != std::errc() || end != edge_text.data() + edge_text.size() || out.edge == 0 ||
      out.edge > kCardPictureMaxEdge) {
    return fail(std::string(kExpected));
  }
  auto of = reference(q);
  if (!of || (of->source.empty() && of->result.empty())) return fail(std::string(kExpected));
  out.of = std::move(*of);
  return out;
}

Result<SaveFile> save_file(const Query& q) {
  SaveFile out{value(q, "folder"), value(q, "name"), value(q, "result"), value(q, "mtime")};
  if (out.folder.empty() || out.name.empty() || out.result.empty()) {
    return fail("invalid save request: expected ?folder=path&name=text&result=id[&mtime=id]");
  }
  return out;
}

namespace {

std::string member(std::string_view key, std::string_view value) {
  std::string out;
  commands::json::append_string(out, key);
  out += ':';
  commands::json::append_string(out, value);
  return out;
}

// Relies on a checked Reference with exactly one id set; with neither it would write an empty
// resultId.
std::string reference_args(const Reference& ref) {
  return ref.source.empty() ? member("resultId", ref.result) : member("sourceId", ref.source);
}

}  // namespace

Result<Route> route(std::string_view method, std::string_view path, std::string_view query) {
  // Every method but POST is handled as a GET, and a path that is not one of the two picture
  // routes becomes an Asset, its query unread.
  if (method != "POST") {
    if (path != kFilePath && path != kCardPicturePath) return Route{Kind::Asset, {}, {}, false};
    auto q = parse_query(query);
    if (!q) return fail(q.error());
    if (path == kFilePath) {
      auto ref = file(*q);
      if (!ref) return fail(ref.error());
      return Route{Kind::Invoke, "full_picture", "{" + reference_args(*ref) + "}", true};
    }
    auto card = card_picture(*q);
    if (!card) return fail(card.error());
    return Route{Kind::Invoke, "card_picture",
                 "{\"edge\":" + std::to_string(card->edge) + "," + reference_args(card->of) + "}", true};
  }
  // The name is passed on unchecked, even when empty. Empty args here mean the body holds the
  // arguments.
  if (path.starts_with(kInvokePrefix)) return Route{Kind::Invoke, std::string(path.substr(kInvokePrefix.size())), {}, false};
  if (path == kCancelPath) return Route{Kind::Invoke, "cancel_compressions", {}, false};
  if (path == kSaveFilePath) {
    auto q = parse_query(query);
    if (!q) return fail(q.error());
    auto save = save_file(*q);
    if (!save) return fail(save.error());
    std::string args = "{" + member("folder", save->folder) + "," + member("name", save->name) + "," +
                       member("resultId", save->result);
    // Left out rather than sent empty, so the command sees no mtimeSource at all.
    if (!save->mtime_source.empty()) args += "," + member("mtimeSource", save->mtime_source);
    return Route{Kind::Invoke, "save_result", args + "}", false};
  }
  struct Named {
    std::string_view path;
    Kind kind;
  };
  static constexpr Named kOperations[] = {
      {kChooseFolderPath, Kind::ChooseFolder},
      {kStartDragPath, Kind::StartDrag},
      {kAutomationDropPath, Kind::AutomationDrop},
  };
  for (const auto& op : kOperations) {
    if (op.path == path) return Route{op.kind, {}, {}, false};
  }
  return fail("no such operation: " + std::string(path));
}

// The order of the tests matters: a reply with a path also hands over its mime, so the path must
// be tested before the mime, or the file would be answered as bytes.
Response frame(const Route& route, commands::Reply reply) {
  if (!reply.ok) return Response{route.binary ? 404 : 500, "application/json", std::move(reply.json), {}, {}};
  if (!reply.path.empty()) return Response{200, std::move(reply.mime), {}, {}, std::move(reply.path)};
  if (!reply.mime.empty()) return Response{200, std::move(reply.mime), {}, std::move(reply.bytes), {}};
  return Response{200, "application/json", std::move(reply.json), {}, {}};
}

}  // namespace shell::routes
