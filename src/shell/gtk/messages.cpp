// The road for commands with small arguments: a script message with a reply. The page posts
// {c: name, b: JSON text}; the reply is one text: "1" or "0" (value or error) followed by
// the JSON, or, when the reply is large, "2" or "3" (value or error) followed by
// "<ticket> <bytes> <pieces>". The page then asks for the large reply's pieces, {r: ticket, k: index},
// several at a time; each answer is "<offset>:" and the piece's text, whose UTF-8 bytes belong at
// that offset of the reply. The reply is dropped once every piece has been asked for.
//
// A reply's value is made in the JSC context of the message it answers: made in another
// context (even one kept for the whole run), large replies in flight together make WebKitGTK
// 2.50's UI process abort inside webkit_script_message_reply_return_value ("pas panic: ...
// Large heap did not find object"; bench/script_message_reply_repro). Why pieces: the page
// parses each as it comes, and 1 MiB pieces measured fastest (a 30 MB read took 1.0-1.2 s,
// 1.5-1.6 s with pieces of 4 or 16 MiB). A scheme response would do, but WebKit reads it 8 KiB
// at a time, one IPC message each, and the page's thread spends seconds on the thousands of
// messages of a photo. Large request bodies still go as scheme requests: messages carry text
// only and are slower that way round.
#include <algorithm>
#include <charconv>
#include <string>

#include "commands/dispatcher.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

// Larger replies go by ticket. Far below the sizes that reach the engine's large heap.
constexpr std::size_t kInlineReplyLimit = 64 * 1024;
// A ticket's pieces are answered at once, inside the signal, one at a time. Few round trips
// matter on a busy machine, where each one waits for three processes to be scheduled.
constexpr std::size_t kPieceBytes = 1 << 20;

void return_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void respond(MainWindow& w, WebKitScriptMessageReply* reply, JSCContext* js, commands::Reply r) {
  assert_ui_thread();
  if (r.json.size() > kInlineReplyLimit) {
    const std::uint64_t ticket = w.next_ticket++;
    const std::size_t pieces = (r.json.size() + kPieceBytes - 1) / kPieceBytes;
    const std::string head = (r.ok ? "2" : "3") + std::to_string(ticket) + " " + std::to_string(r.json.size()) +
                             " " + std::to_string(pieces);
    w.parked_replies.emplace(ticket, ParkedReply{std::move(r.json), std::vector<bool>(pieces, false), pieces});
    return return_text(reply, js, head);
  }
  r.json.insert(r.json.begin(), r.ok ? '1' : '0');
  return_text(reply, js, r.json);
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// Where piece k of a reply of size bytes starts: k pieces in, moved on past UTF-8 continuation
// bytes so that every piece is whole text. The page can ask for pieces in any order.
std::size_t piece_start(const std::string& json, std::size_t k) {
  std::size_t at = std::min(json.size(), k * kPieceBytes);
  while (at < json.size() && (static_cast<unsigned char>(json[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// {r: ticket, k: index} -> "<offset>:<text>", answered at once (inside the signal).
void serve_piece(MainWindow& w, WebKitScriptMessageReply* reply, JSCContext* js, const std::string& ticket,
                 const std::string& index) {
  std::uint64_t id = 0;
  std::size_t k = 0;
  const auto parsed = [](const std::string& text, auto& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  auto it = parsed(ticket, id) && parsed(index, k) ? w.parked_replies.find(id) : w.parked_replies.end();
  if (it == w.parked_replies.end() || k >= it->second.served.size()) {
    return return_text(reply, js, "0" + commands::error_reply("no such reply: " + ticket + " " + index).json);
  }
  ParkedReply& parked = it->second;
  const std::size_t start = piece_start(parked.json, k), end = piece_start(parked.json, k + 1);
  // One buffer for every piece (the UI thread serves them one at a time): a fresh piece-sized
  // string each time costs more in page faults than the copy itself.
  static std::string piece;
  piece.assign(std::to_string(start)).push_back(':');
  piece.append(parked.json, start, end - start);
  GBytes* bytes = g_bytes_new_static(piece.data(), piece.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  if (!parked.served[k]) {
    parked.served[k] = true;
    if (--parked.left == 0) w.parked_replies.erase(it);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (!w.live->alive) return TRUE;  // the page gets undefined; the window is going away
  JSCContext* js = jsc_value_get_context(message);
  if (std::string ticket = property_text(message, "r"); !ticket.empty()) {
    serve_piece(w, reply, js, ticket, property_text(message, "k"));
    return TRUE;
  }
  const std::string name = property_text(message, "c");
  if (!commands::is_command(name)) {
    respond(w, reply, js, commands::error_reply(commands::unknown_command_error(name)));
    return TRUE;
  }
  std::string body = property_text(message, "b");
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  commands::Context ctx{w.state, w.window_ops, w.runtime};
  commands::dispatch(ctx, name, std::move(body), [wp = &w, live = w.live, reply, js](commands::Reply r) {
    post_to_ui([wp, live, reply, js, r = std::move(r)]() mutable {
      // After the window is gone the reply and context are left alone: the process is ending,
      // and WebKit objects of a destroyed view are not ours to touch.
      if (!live->alive) return;
      respond(*wp, reply, js, std::move(r));
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

// A new page forgets the tickets and uploads of the old one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  static_cast<MainWindow*>(data)->parked_replies.clear();
  static_cast<MainWindow*>(data)->uploads.clear();
}

}  // namespace

void register_messages(MainWindow& w, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pixmint", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pixmint", G_CALLBACK(on_message), &w);
}

void connect_parked_replies(MainWindow& w) {
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
}

}  // namespace shell::gtk
