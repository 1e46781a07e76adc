// Our URL scheme: the stored page files, and the bridge. A command is a POST to
// /invoke/<name> with the JSON arguments as body; the reply is the JSON value (200) or a
// JSON string holding the error text (500). The shell's own operations live under /shell/.
// Request bodies are read with GIO's async calls on the UI thread, and only the plain text
// crosses to the workers; requests are always finished on the UI thread. A large body comes
// first in pieces to /shell/upload, and the request it belongs to names it with ?upload=.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "commands/commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "common/file_io.hpp"
#include "pipeline/icon.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"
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

// The request's query, decoded; empty when there is none or it cannot be read.
GHashTable* query_params(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  GHashTable* params = query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
  if (uri) g_uri_unref(uri);
  return params ? params : g_hash_table_new(g_str_hash, g_str_equal);
}

// One value of the request's query; empty when it is not there.
std::string query_param(WebKitURISchemeRequest* request, const char* key) {
  GHashTable* params = query_params(request);
  const auto* v = static_cast<const char*>(g_hash_table_lookup(params, key));
  std::string out(v ? v : "");
  g_hash_table_unref(params);
  return out;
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
// text (empty when there is none), unless the window has closed meanwhile. With
// ?upload=NAME&length=N the body is the first N bytes of the upload of that name, which its
// pieces must cover exactly.
void read_body(MainWindow& w, WebKitURISchemeRequest* request, BodyDone done) {
  if (const std::string name = query_param(request, "upload"); !name.empty()) {
    const auto it = w.uploads.find(name);
    if (it == w.uploads.end()) return done(fail("cannot read the request: no upload " + name));
    const std::shared_ptr<Upload> upload = it->second;
    w.uploads.erase(it);
    const std::string text = query_param(request, "length");
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // Pieces never overlap, so received bytes up to the last piece's end leave no gap.
    const std::size_t last = upload->pieces.empty() ? 0 : upload->pieces.rbegin()->second;
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || upload->reading > 0 ||
        upload->received != length || last != length) {
      return done(fail("cannot read the request: upload " + name + " is incomplete"));
    }
    upload->body.resize(length);
    return done(std::move(upload->body));
  }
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

// Large bodies cross as many small requests: WebKit copies a request's body several times
// on its way, into fresh memory each time, and a body of 100 MB took seconds where pieces
// of a MiB, which stay in the processor's cache, take a fifth of it.
constexpr std::size_t kMaxUpload = std::size_t{1} << 30;
constexpr std::size_t kMaxUploadsWaiting = 8;

// One piece being read straight into its upload's body at `at`.
struct PieceRead {
  GInputStream* stream;  // owned
  std::shared_ptr<Liveness> live;
  std::shared_ptr<Upload> upload;
  std::size_t at;
  std::size_t used = 0;
  char probe = 0;  // a byte read past the body's end: the piece does not fit
  std::function<void(Status)> done;
};

void read_piece(PieceRead* r);

void finish_piece(PieceRead* r, Status status) {
  g_object_unref(r->stream);
  --r->upload->reading;
  if (status) {
    Upload& u = *r->upload;
    const std::size_t end = r->at + r->used;
    // Pieces may come in any order but never cover the same bytes twice.
    const auto next = u.pieces.lower_bound(r->at);
    const bool overlaps = (next != u.pieces.end() && next->first < end) ||
                          (next != u.pieces.begin() && std::prev(next)->second > r->at);
    if (overlaps) {
      status = fail("cannot read the request: upload pieces overlap");
    } else if (end > r->at) {
      u.pieces.emplace(r->at, end);
      u.received += end - r->at;
    }
  }
  if (r->live->alive) r->done(std::move(status));
  delete r;
}

void on_piece_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<PieceRead*>(data);
  assert_ui_thread();
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (got < 0) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return finish_piece(r, fail("cannot read the request: " + message));
  }
  if (got == 0) return finish_piece(r, {});
  if (r->at + r->used == r->upload->body.size()) return finish_piece(r, fail("cannot read the request: upload piece out of range"));
  r->used += static_cast<std::size_t>(got);
  read_piece(r);
}

void read_piece(PieceRead* r) {
  std::string& body = r->upload->body;
  const std::size_t room = body.size() - r->at - r->used;
  char* into = room > 0 ? body.data() + r->at + r->used : &r->probe;
  g_input_stream_read_async(r->stream, into, room > 0 ? room : 1, G_PRIORITY_DEFAULT, nullptr, on_piece_chunk, r);
}

// ?id=NAME&at=OFFSET&size=ROOM with a piece of a body as its own body -> null. The body named
// NAME is at most ROOM bytes (the page knows a bound before it has written the body), and
// this piece of it starts at OFFSET.
void upload_piece(MainWindow& w, WebKitURISchemeRequest* request) {
  const std::string name = query_param(request, "id");
  std::size_t at = 0, size = 0;
  const auto number = [&](const char* key, std::size_t& out) {
    const std::string text = query_param(request, key);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  };
  auto reply = reply_on_ui(w, request);
  if (name.empty() || name.size() > 64 || !number("at", at) || !number("size", size) || at > size) {
    return reply(commands::error_reply("invalid upload: expected ?id=name&at=offset&size=bytes"));
  }
  if (size > kMaxUpload) return reply(commands::error_reply("invalid upload: larger than 1 GiB"));
  auto& slot = w.uploads[name];
  if (!slot) {
    // A page that stops halfway leaves its upload behind; the oldest of too many goes.
    if (w.uploads.size() > kMaxUploadsWaiting) {
      auto oldest = w.uploads.end();
      for (auto it = w.uploads.begin(); it != w.uploads.end(); ++it) {
        if (it->second && (oldest == w.uploads.end() || it->second->serial < oldest->second->serial)) oldest = it;
      }
      if (oldest != w.uploads.end()) w.uploads.erase(oldest);
    }
    slot = std::make_shared<Upload>();
    slot->serial = w.next_upload++;
    slot->body.resize_and_overwrite(size, [](char* p, std::size_t n) {
      commands::json::prefer_huge_pages(p, n);
      return n;
    });
  } else if (slot->body.size() != size) {
    return reply(commands::error_reply("invalid upload: its size changed"));
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // owned here
  if (!stream) return reply(commands::ok_json("null"));
  ++slot->reading;
  auto* r = new PieceRead{stream, w.live, slot, at};
  r->done = [reply, wp = &w, name, upload = slot](Status status) {
    if (status) return reply(commands::ok_json("null"));
    // A failed piece spoils its upload.
    if (auto it = wp->uploads.find(name); it != wp->uploads.end() && it->second == upload) wp->uploads.erase(it);
    reply(commands::error_reply(status.error()));
  };
  read_piece(r);
}

void invoke(MainWindow& w, WebKitURISchemeRequest* request, std::string name) {
  if (!commands::is_command(name)) {
    return finish_request(request, 500, commands::error_reply(commands::unknown_command_error(name)).json, kJson);
  }
  commands::Context ctx{w.state, w.window_ops, &runtime::async_runtime()};
  auto reply = reply_on_ui(w, request);
  read_body(w, request, [ctx, reply, name = std::move(name)](Result<std::string> body) mutable {
    if (!body) return reply(commands::error_reply(body.error()));
    commands::dispatch(ctx, name, std::move(*body), reply);
  });
}

// {"fileIds": ["id", ...]} -> the number of waiting compressions dropped.
void cancel(MainWindow& w, WebKitURISchemeRequest* request) {
  auto reply = reply_on_ui(w, request);
  read_body(w, request, [reply](Result<std::string> body) {
    if (!body) return reply(commands::error_reply(body.error()));
    std::vector<std::string> ids;
    try {
      const auto args = nlohmann::json::parse(*body);
      for (const auto& id : args.at("fileIds")) ids.push_back(id.get<std::string>());
    } catch (const std::exception&) {
      return reply(commands::error_reply("invalid args for cancel: expected {\"fileIds\": [text, ...]}"));
    }
    // Off the UI thread: dropping jobs takes the runtime's locks.
    runtime::async_runtime().spawn([reply, ids = std::move(ids)] {
      reply(commands::ok_json(std::to_string(commands::cancel_compressions(ids))));
    });
  });
}

// ?folder=&name=&mtime= with the result's bytes as body -> {"path": text, "bytes": n}. The
// bytes go as they are (no JSON), and each file is its own request, so the page can show
// progress and a failure names its file.
void save_file(MainWindow& w, WebKitURISchemeRequest* request) {
  GHashTable* params = query_params(request);
  auto param = [params](const char* key) {
    const auto* v = static_cast<const char*>(g_hash_table_lookup(params, key));
    return std::string(v ? v : "");
  };
  std::string folder = param("folder"), name = param("name"), mtime_from = param("mtime");
  g_hash_table_unref(params);
  auto reply = reply_on_ui(w, request);
  if (folder.empty() || name.empty()) {
    return reply(commands::error_reply("invalid save request: expected ?folder=path&name=text"));
  }
  read_body(w, request, [reply, folder = std::move(folder), name = std::move(name),
                         mtime_from = std::move(mtime_from)](Result<std::string> body) mutable {
    if (!body) return reply(commands::error_reply(body.error()));
    runtime::async_runtime().spawn([reply, folder, name, mtime_from, body = std::move(*body)] {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
      auto saved = save::save_into(folder, name, {bytes, body.size()}, mtime_from);
      if (!saved) return reply(commands::error_reply(saved.error()));
      reply(commands::ok_json(nlohmann::json{{"path", saved->path}, {"bytes", saved->bytes}}.dump()));
    });
  });
}

// Card pictures are made of files up to this size; larger ones keep the page's own way.
constexpr std::uint64_t kCardPictureSourceLimit = 256ull << 20;
constexpr std::uint32_t kCardPictureMaxEdge = 2048;

// ?edge=N&path=P, or ?edge=N with the image's bytes as body -> the card's picture (a WebP, as a
// JSON array of bytes) with its short side edge pixels long. Made on a worker: a photo's JPEG
// is decoded at a reduced scale, so a drop of hundreds of photos gets its pictures quickly and
// the page never decodes a full photo for a card.
void card_picture(MainWindow& w, WebKitURISchemeRequest* request) {
  GHashTable* params = query_params(request);
  auto param = [params](const char* key) {
    const auto* v = static_cast<const char*>(g_hash_table_lookup(params, key));
    return std::string(v ? v : "");
  };
  std::string path = param("path");
  const std::string edge_text = param("edge");
  g_hash_table_unref(params);
  auto reply = reply_on_ui(w, request);
  std::uint32_t edge = 0;
  const auto [end, ec] = std::from_chars(edge_text.data(), edge_text.data() + edge_text.size(), edge);
  if (ec != std::errc() || end != edge_text.data() + edge_text.size() || edge == 0 || edge > kCardPictureMaxEdge) {
    return reply(commands::error_reply("invalid card picture request: expected ?edge=1..2048[&path=path]"));
  }
  read_body(w, request, [reply, edge, path = std::move(path)](Result<std::string> body) mutable {
    if (!body) return reply(commands::error_reply(body.error()));
    runtime::async_runtime().spawn([reply, edge, path = std::move(path), body = std::move(*body)] {
      std::vector<std::uint8_t> file;
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
      if (body.empty()) {
        auto read = file_io::read_file(path, kCardPictureSourceLimit);
        if (!read) return reply(commands::error_reply(read.error()));
        file = std::move(*read);
        bytes = file;
      }
      auto picture = pipeline::make_card_picture(bytes, edge);
      if (!picture) return reply(commands::error_reply(picture.error()));
      std::string json;
      commands::json::append_byte_array(json, *picture);
      reply(commands::ok_json(std::move(json)));
    });
  });
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  const bool post = method && std::strcmp(method, "POST") == 0;
  if (post && path.starts_with(kInvokePrefix)) return invoke(w, request, path.substr(kInvokePrefix.size()));
  if (post && path == kCancelPath) return cancel(w, request);
  if (post && path == kSaveFilePath) return save_file(w, request);
  if (post && path == kCardPicturePath) return card_picture(w, request);
  if (post && path == kUploadPath) return upload_piece(w, request);
  if (post && path == kChooseFolderPath) {
    return choose_folder(w, request, query_param(request, "title"), query_param(request, "start"));
  }
  if (post && path == kStartDragPath) {
    g_object_ref(request);
    return read_body(w, request, [wp = &w, request](Result<std::string> body) {
      if (!body) finish_request(request, 500, commands::error_reply(body.error()).json, kJson);
      else start_drag_out(*wp, request, *body);
      g_object_unref(request);
    });
  }
  if (post) return finish_request(request, 404, commands::error_reply("no such operation: " + path).json, kJson);
  serve_asset(request, path.c_str());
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
