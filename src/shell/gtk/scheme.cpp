// Our URL scheme: the stored page files, and the bridge. A command is a POST to
// /invoke/<name> with the JSON arguments as body; the reply is the JSON value (200) or a
// JSON string holding the error text (500). The shell's own operations live under /shell/.
// Request bodies are read with GIO's async calls on the UI thread, and only the plain text
// crosses to the workers; requests are always finished on the UI thread.
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "commands/commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "common/file_io.hpp"
#include "pipeline/schedule.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"
#include "shell/routes.hpp"
#include "shell/save_file.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kJson = "application/json";
// Request bodies are read straight into one buffer that doubles as it fills: no piece-sized
// copies in between, and few page faults on a body of a hundred MB.
constexpr std::size_t kFirstBodyBuffer = 1 << 20;

using BodyDone = std::function<void(Result<std::string>)>;

// One body being read: the request's stream, what has come so far (the first `used` bytes of
// body), and what to do with it.
struct BodyRead {
  GInputStream* stream;  // owned
  std::shared_ptr<Liveness> live;
  std::string body;
  std::size_t used = 0;
  BodyDone done;
};

void read_next(BodyRead* r);

// The request's query, decoded as a form; a query that cannot be read is refused.
Result<routes::Query> query_params(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  auto params = routes::parse_query(query ? query : "");
  if (uri) g_uri_unref(uri);
  return params;
}

// One value of the request's query; empty when it is not there or the query is unreadable.
std::string query_param(WebKitURISchemeRequest* request, const char* key) {
  auto params = query_params(request);
  if (!params) return {};
  const auto it = params->find(key);
  return it == params->end() ? std::string() : it->second;
}

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<BodyRead*>(data);
  assert_ui_thread();
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (got < 0) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(r->stream);
    if (r->live->alive) r->done(fail("cannot read the request: " + message));
    delete r;
    return;
  }
  r->used += static_cast<std::size_t>(got);
  if (got > 0) return read_next(r);
  g_object_unref(r->stream);
  r->body.resize(r->used);
  if (r->live->alive) r->done(std::move(r->body));
  delete r;
}

void read_next(BodyRead* r) {
  if (r->used == r->body.size()) {
    // Grown without zero-filling: only the first `used` bytes are ever read.
    const std::size_t size = std::max(kFirstBodyBuffer, 2 * r->body.size());
    r->body.resize_and_overwrite(size, [used = r->used](char* p, std::size_t n) {
      commands::json::prefer_huge_pages(p + used, n - used);
      return n;
    });
  }
  g_input_stream_read_async(r->stream, r->body.data() + r->used, r->body.size() - r->used, G_PRIORITY_DEFAULT,
                            nullptr, on_chunk, r);
}

// Reads the request's whole body without blocking the UI thread; done runs on it with the
// text (empty when there is none), unless the window has closed meanwhile.
void read_body(MainWindow& w, WebKitURISchemeRequest* request, BodyDone done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // owned here
  if (!stream) return done(std::string());
  read_next(new BodyRead{stream, w.live, {}, 0, std::move(done)});
}

void serve_asset(WebKitURISchemeRequest* request, const char* path) {
  auto asset = assets::find(path ? path : "/");
  if (!asset) return finish_request(request, 404, "Not found", "text/plain; charset=utf-8");
  auto bytes = assets::decompress(*asset);
  if (!bytes) return finish_request(request, 500, bytes.error(), "text/plain; charset=utf-8");
  finish_request(request, 200, std::string(bytes->begin(), bytes->end()),
                 std::string(assets::mime_type(asset->path)).c_str());
}

// Finishes request with r on the UI thread, unless the window is gone by then.
commands::ReplyFn reply_on_ui(MainWindow& w, WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return [request, live = w.live](commands::Reply r) {
    post_to_ui([request, live, r = std::move(r)]() mutable {
      if (!live->alive) return;  // the process is ending; the view is gone
      finish_request(request, r.ok ? 200 : 500, std::move(r.json), kJson);
      g_object_unref(request);
    });
  };
}

void invoke(MainWindow& w, WebKitURISchemeRequest* request, std::string name) {
  if (!commands::is_command(name)) {
    return finish_request(request, 500, commands::error_reply(commands::unknown_command_error(name)).json, kJson);
  }
  commands::Context ctx{w.state, w.window_ops, w.runtime};
  auto reply = reply_on_ui(w, request);
  read_body(w, request, [ctx, reply, name = std::move(name)](Result<std::string> body) mutable {
    if (!body) return reply(commands::error_reply(body.error()));
    commands::dispatch(ctx, name, std::move(*body), reply);
  });
}

// {"fileIds": ["id", ...]} -> the number of waiting compressions dropped.
void cancel(MainWindow& w, WebKitURISchemeRequest* request) {
  auto reply = reply_on_ui(w, request);
  read_body(w, request, [reply, rt = w.runtime](Result<std::string> body) {
    if (!body) return reply(commands::error_reply(body.error()));
    std::vector<std::string> ids;
    try {
      const auto args = nlohmann::json::parse(*body);
      for (const auto& id : args.at("fileIds")) ids.push_back(id.get<std::string>());
    } catch (const std::exception&) {
      return reply(commands::error_reply("invalid args for cancel: expected {\"fileIds\": [text, ...]}"));
    }
    // Off the UI thread: dropping jobs takes the runtime's locks.
    rt->spawn([reply, rt, ids = std::move(ids)] {
      reply(commands::ok_json(std::to_string(commands::cancel_compressions(*rt, ids))));
    });
  });
}

// The file a reference names: a dropped file or a kept result, or why there is none.
Result<std::string> referenced_path(MainWindow& w, const routes::Reference& ref) {
  if (!w.state) return fail("state not managed");
  if (!ref.source.empty()) {
    if (auto path = w.state->sources.path(ref.source)) return *path;
    return fail("Unknown file: " + ref.source);
  }
  if (auto path = w.state->results.path(ref.result)) return *path;
  return fail("Unknown result: " + ref.result);
}

// ?folder=&name=&result=ID&mtime=ID -> {"path": text, "bytes": n}. Each file is its own
// request, so the page can show progress and a failure names its file.
void save_file(MainWindow& w, WebKitURISchemeRequest* request) {
  auto reply = reply_on_ui(w, request);
  auto query = query_params(request);
  if (!query) return reply(commands::error_reply(query.error()));
  auto save = routes::save_file(*query);
  if (!save) return reply(commands::error_reply(save.error()));
  auto result_path = referenced_path(w, {{}, save->result});
  if (!result_path) return reply(commands::error_reply("Failed to save " + save->name + ": " + result_path.error()));
  std::string mtime_from;
  if (!save->mtime_source.empty()) {
    if (auto path = referenced_path(w, {save->mtime_source, {}})) mtime_from = std::move(*path);
  }
  w.runtime->spawn([reply, save = std::move(*save), result_path = std::move(*result_path),
                  mtime_from = std::move(mtime_from)] {
    auto read = file_io::read_file(result_path);
    if (!read) return reply(commands::error_reply("Failed to save " + save.name + ": " + read.error()));
    auto saved = save::save_into(save.folder, save.name, *read, mtime_from);
    if (!saved) return reply(commands::error_reply(saved.error()));
    reply(commands::ok_json(nlohmann::json{{"path", saved->path}, {"bytes", saved->bytes}}.dump()));
  });
}

// Answers request on the UI thread with bytes of type mime (200), or an error text (500).
std::function<void(Result<std::vector<std::uint8_t>>, const char*)> binary_on_ui(MainWindow& w,
                                                                                 WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return [request, live = w.live](Result<std::vector<std::uint8_t>> r, const char* mime) {
    post_to_ui([request, live, r = std::move(r), mime]() mutable {
      if (!live->alive) return;
      if (r) finish_request(request, 200, std::string(r->begin(), r->end()), mime);
      else finish_request(request, 500, commands::error_reply(r.error()).json, kJson);
      g_object_unref(request);
    });
  };
}

// GET ?edge=N&source=ID (or &result=ID) -> the card's picture as WebP bytes, its short side
// edge pixels long. Made on the executor: a photo's JPEG is decoded at a reduced scale, so a drop
// of hundreds of photos gets its pictures quickly and the page never decodes a full photo for a
// card.
void card_picture(MainWindow& w, WebKitURISchemeRequest* request) {
  auto query = query_params(request);
  auto wanted = query ? routes::card_picture(*query) : Result<routes::CardPicture>(fail(query.error()));
  auto answer = binary_on_ui(w, request);
  if (!wanted) return answer(fail(wanted.error()), kJson);
  auto path = referenced_path(w, wanted->of);
  if (!path) return answer(fail(path.error()), kJson);
  pipeline::schedule_card_picture(*w.runtime, std::move(*path), wanted->edge,
                                  [answer](Result<std::vector<std::uint8_t>> picture) {
                                    const char* mime = picture ? "image/webp" : kJson;
                                    answer(std::move(picture), mime);
                                  });
}

// Answers request with bytes (taken over) of type mime, without copying them.
void finish_with_bytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t>* bytes, const char* mime) {
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Answers request with the file at path, streamed from the disk as the view reads.
void stream_file(WebKitURISchemeRequest* request, const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  struct stat st{};
  if (!in || ::stat(path.c_str(), &st) != 0) {
    std::string message = error ? error->message : "cannot read " + path;
    g_clear_error(&error);
    if (in) g_object_unref(in);
    return finish_request(request, 404, commands::error_reply(message).json, kJson);
  }
  auto type = commands::sniff_file(path);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), st.st_size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response,
                                              type ? std::string(*type).c_str() : "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(in);
}

// GET ?source=ID or ?result=ID -> the file's bytes. A source the web view would draw in other
// colours than our decoder gives (or not at all) is answered with our decode as a PNG instead
// (pipeline::schedule_source_picture), so the comparison's before side is what gets compressed.
// Anything that cannot be made so (too large, undecodable) goes as the file itself.
void serve_file(MainWindow& w, WebKitURISchemeRequest* request) {
  auto query = query_params(request);
  auto ref = query ? routes::file(*query) : Result<routes::Reference>(fail(query.error()));
  if (!ref) return finish_request(request, 400, commands::error_reply(ref.error()).json, kJson);
  auto path = referenced_path(w, *ref);
  if (!path) return finish_request(request, 404, commands::error_reply(path.error()).json, kJson);
  const auto type = commands::sniff_file(*path);
  if (ref->source.empty() || !type || *type == "image/png" || *type == "image/gif") return stream_file(request, *path);
  g_object_ref(request);
  std::string source = *path;
  pipeline::schedule_source_picture(*w.runtime, std::move(source), [request, live = w.live, path = std::move(*path)](
                                                                   Result<std::optional<std::vector<std::uint8_t>>> picture) {
    auto png = picture && *picture ? new std::vector<std::uint8_t>(std::move(**picture)) : nullptr;
    post_to_ui([request, live, path, png] {
      if (!live->alive) return delete png;
      if (png) finish_with_bytes(request, png, "image/png");
      else stream_file(request, path);
      g_object_unref(request);
    });
  });
}

// {"paths": [path, ...]} -> null, and the paths arrive as a desktop drop would bring them.
void automation_drop(MainWindow& w, WebKitURISchemeRequest* request) {
  auto reply = reply_on_ui(w, request);
  if (!w.automation) return reply(commands::error_reply("no such operation: " + std::string(kAutomationDropPath)));
  read_body(w, request, [wp = &w, reply](Result<std::string> body) {
    if (!body) return reply(commands::error_reply(body.error()));
    std::vector<std::string> paths;
    try {
      const auto args = nlohmann::json::parse(*body);
      for (const auto& p : args.at("paths")) paths.push_back(p.get<std::string>());
    } catch (const std::exception&) {
      return reply(commands::error_reply("invalid drop: expected {\"paths\": [text, ...]}"));
    }
    drop_paths(*wp, std::move(paths), {400, 300});
    reply(commands::ok_json("null"));
  });
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  auto route = routes::route(method ? method : "GET", path);
  if (!route) return finish_request(request, 404, commands::error_reply(route.error()).json, kJson);
  switch (route->kind) {
    case routes::Kind::Invoke: return invoke(w, request, std::move(route->command));
    case routes::Kind::Cancel: return cancel(w, request);
    case routes::Kind::SaveFile: return save_file(w, request);
    case routes::Kind::CardPicture: return card_picture(w, request);
    case routes::Kind::ChooseFolder:
      return choose_folder(w, request, query_param(request, "title"), query_param(request, "start"));
    case routes::Kind::AutomationDrop: return automation_drop(w, request);
    case routes::Kind::File: return serve_file(w, request);
    case routes::Kind::StartDrag:
      g_object_ref(request);
      return read_body(w, request, [wp = &w, request](Result<std::string> body) {
        if (!body) finish_request(request, 500, commands::error_reply(body.error()).json, kJson);
        else start_drag_out(*wp, request, *body);
        g_object_unref(request);
      });
    case routes::Kind::Asset: return serve_asset(request, path.c_str());
  }
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const char* mime) {
  assert_ui_thread();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void register_scheme(MainWindow& w) {
  webkit_web_context_register_uri_scheme(w.context, std::string(kScheme).c_str(), on_request, &w, nullptr);
}

}  // namespace shell::gtk
