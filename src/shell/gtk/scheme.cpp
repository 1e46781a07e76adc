// Our URL scheme: the stored page files, and the bridge. Which command a request asks for and
// how its reply is framed is shell/routes' business; here requests are read and answered. The
// platform's own operations (the folder chooser, the drag-out, automation's drops) live under
// /shell/.
// Request bodies are read with GIO's async calls on the UI thread, and only the plain text
// crosses to the workers; requests are always finished on the UI thread.
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"
#include "shell/routes.hpp"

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
  GObjectPtr<GInputStream> stream;
  std::shared_ptr<Liveness> live;
  std::string body;
  std::size_t used = 0;
  BodyDone done;
};

void read_next(BodyRead* r);

// The request's query as written, still encoded.
std::string raw_query(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  std::string out = query ? query : "";
  if (uri) g_uri_unref(uri);
  return out;
}

// The request's query, decoded as a form; a query that cannot be read is refused.
Result<routes::Query> query_params(WebKitURISchemeRequest* request) { return routes::parse_query(raw_query(request)); }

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
    if (r->live->alive) r->done(fail("cannot read the request: " + message));
    delete r;
    return;
  }
  r->used += static_cast<std::size_t>(got);
  if (got > 0) return read_next(r);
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
  g_input_stream_read_async(r->stream.get(), r->body.data() + r->used, r->body.size() - r->used, G_PRIORITY_DEFAULT,
                            nullptr, on_chunk, r);
}

// Reads the request's whole body without blocking the UI thread; done runs on it with the
// text (empty when there is none), unless the window has closed meanwhile.
void read_body(MainWindow& w, WebKitURISchemeRequest* request, BodyDone done) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return done(std::string());
  read_next(new BodyRead{std::move(stream), w.live, {}, 0, std::move(done)});
}

void serve_asset(WebKitURISchemeRequest* request, const char* path) {
  auto asset = assets::find(path ? path : "/");
  if (!asset) return finish_request(request, 404, "Not found", "text/plain; charset=utf-8");
  auto bytes = assets::decompress(*asset);
  if (!bytes) return finish_request(request, 500, bytes.error(), "text/plain; charset=utf-8");
  finish_request(request, 200, std::string(bytes->begin(), bytes->end()),
                 std::string(assets::mime_type(asset->path)).c_str());
}

// Answers request with bytes (taken over) of type mime, without copying them.
void finish_with_bytes(WebKitURISchemeRequest* request, int status, std::vector<std::uint8_t>* bytes,
                       const char* mime) {
  const auto size = static_cast<gint64>(bytes->size());
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers request with the file at path, streamed from the disk as the view reads.
void stream_file(WebKitURISchemeRequest* request, const std::string& path, const char* mime) {
  GError* error = nullptr;
  GObjectPtr<GFileInputStream> in(g_file_read(GObjectPtr<GFile>(g_file_new_for_path(path.c_str())).get(), nullptr, &error));
  struct stat st{};
  if (!in || ::stat(path.c_str(), &st) != 0) {
    std::string message = error ? error->message : "cannot read " + path;
    g_clear_error(&error);
    return finish_request(request, 404, commands::error_reply(message).json, kJson);
  }
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(G_INPUT_STREAM(in.get()), st.st_size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond(WebKitURISchemeRequest* request, routes::Response r) {
  if (!r.file.empty()) return stream_file(request, r.file, r.mime.c_str());
  if (r.body.empty() && r.mime != kJson) {
    return finish_with_bytes(request, r.status, new std::vector<std::uint8_t>(std::move(r.bytes)), r.mime.c_str());
  }
  finish_request(request, r.status, std::move(r.body), r.mime.c_str());
}

// Finishes request with the reply framed for its route, on the UI thread, unless the window is
// gone by then. The request is held by a plain reference: the reply function travels through
// worker threads, and only the UI thread may take or give one back.
commands::ReplyFn reply_on_ui(MainWindow& w, WebKitURISchemeRequest* request, routes::Route route) {
  g_object_ref(request);
  return [request, live = w.live, route = std::move(route)](commands::Reply r) {
    auto response = routes::frame(route, std::move(r));
    post_to_ui([request, live, response = std::move(response)]() mutable {
      if (!live->alive) return;  // the process is ending; the view is gone
      respond(request, std::move(response));
      g_object_unref(request);
    });
  };
}

// A command of the dispatch table, its arguments from the route (the query) or the body.
void invoke(MainWindow& w, WebKitURISchemeRequest* request, routes::Route route) {
  commands::Context ctx{w.state, w.window_ops, w.runtime, route.binary, true};
  auto reply = reply_on_ui(w, request, route);
  if (route.args) {
    if (!commands::dispatch(ctx, route.command, std::move(*route.args), reply)) {
      reply(commands::error_reply(commands::unknown_command_error(route.command)));
    }
    return;
  }
  read_body(w, request, [ctx, reply, name = std::move(route.command)](Result<std::string> body) mutable {
    if (!body) return reply(commands::error_reply(body.error()));
    if (!commands::dispatch(ctx, name, std::move(*body), reply)) {
      reply(commands::error_reply(commands::unknown_command_error(name)));
    }
  });
}

// {"paths": [path, ...]} -> null, and the paths arrive as a desktop drop would bring them.
void automation_drop(MainWindow& w, WebKitURISchemeRequest* request) {
  auto reply = reply_on_ui(w, request, routes::Route{routes::Kind::AutomationDrop, {}, {}, false});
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
  auto route = routes::route(method ? method : "GET", path, raw_query(request));
  if (!route) return finish_request(request, 404, commands::error_reply(route.error()).json, kJson);
  switch (route->kind) {
    case routes::Kind::Invoke: return invoke(w, request, std::move(*route));
    case routes::Kind::ChooseFolder:
      return choose_folder(w, request, query_param(request, "title"), query_param(request, "start"));
    case routes::Kind::AutomationDrop: return automation_drop(w, request);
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
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_scheme(MainWindow& w) {
  webkit_web_context_register_uri_scheme(w.context.get(), std::string(kScheme).c_str(), on_request, &w, nullptr);
}

}  // namespace shell::gtk
