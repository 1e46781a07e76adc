// Our URL scheme: the stored page files, and the bridge. A command is a POST to
// /invoke/<name> with the JSON arguments as body; the reply is the JSON value (200) or a
// JSON string holding the error text (500). Bodies are read off the UI thread; requests
// are always finished on it.
#include <cstring>
#include <string>

#include "commands/dispatcher.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kJson = "application/json";

// Reads the whole request body; an empty text when there is none.
Result<std::string> read_body(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  std::size_t chunk = 1 << 16;
  for (;;) {
    const std::size_t old = body.size();
    body.resize(old + chunk);
    gsize got = 0;
    GError* error = nullptr;
    const gboolean ok = g_input_stream_read_all(stream, body.data() + old, chunk, &got, nullptr, &error);
    body.resize(old + got);
    if (!ok) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("cannot read the request: " + message);
    }
    if (got < chunk) break;
    chunk = std::min<std::size_t>(chunk * 2, 16u << 20);
  }
  return body;
}

void serve_asset(WebKitURISchemeRequest* request, const char* path) {
  auto asset = assets::find(path ? path : "/");
  if (!asset) return finish_request(request, 404, "Not found", "text/plain; charset=utf-8");
  auto bytes = assets::decompress(*asset);
  if (!bytes) return finish_request(request, 500, bytes.error(), "text/plain; charset=utf-8");
  finish_request(request, 200, std::string(bytes->begin(), bytes->end()),
                 std::string(assets::mime_type(asset->path)).c_str());
}

void invoke(MainWindow& w, WebKitURISchemeRequest* request, std::string name) {
  if (!commands::is_command(name)) {
    return finish_request(request, 500, commands::error_reply(commands::unknown_command_error(name)).json, kJson);
  }
  commands::Context ctx{w.state, w.window_ops, &runtime::async_runtime()};
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // owned here
  g_object_ref(request);
  runtime::async_runtime().spawn([ctx, request, stream, name = std::move(name)]() mutable {
    auto body = read_body(stream);
    if (stream) {
      // Unreferenced on the UI thread, like every WebKit object.
      post_to_ui([stream] { g_object_unref(stream); });
    }
    auto reply = [request](commands::Reply r) {
      post_to_ui([request, r = std::move(r)]() mutable {
        finish_request(request, r.ok ? 200 : 500, std::move(r.json), kJson);
        g_object_unref(request);
      });
    };
    if (!body) return reply(commands::error_reply(body.error()));
    commands::dispatch(ctx, name, std::move(*body), reply);
  });
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  const bool post = method && std::strcmp(method, "POST") == 0;
  if (post && path.starts_with(kInvokePrefix)) return invoke(w, request, path.substr(kInvokePrefix.size()));
  if (post && path == kStartDragPath) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    auto body = read_body(stream);  // a few hundred bytes
    if (stream) g_object_unref(stream);
    if (!body) return finish_request(request, 500, commands::error_reply(body.error()).json, kJson);
    return start_drag_out(w, request, *body);
  }
  if (post) return finish_request(request, 404, commands::error_reply("no such operation: " + path).json, kJson);
  serve_asset(request, path.c_str());
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const char* mime) {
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
