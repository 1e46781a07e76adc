// The road for commands with small arguments: a script message with a reply. The page posts
// {c: name, b: JSON text}; the reply is one text: "1" or "0" (value or error) followed by
// the JSON, or "2" followed by a ticket when the reply is large. The page fetches a ticket's
// reply from /shell/reply/<ticket> as a scheme response.
//
// Why tickets: WebKitGTK 2.50 frees a large reply string wrongly when several large replies
// are in flight (the UI process aborts with "pas panic: ... Large heap did not find object"
// inside webkit_script_message_reply_return_value), even when the value comes from a JSC
// context we own for the whole run. Small replies are not affected. Large request bodies
// still go as scheme requests: messages carry text only and are slower that way round.
#include <charconv>
#include <string>

#include "commands/dispatcher.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

// Larger replies go by ticket. Far below the sizes that reach the engine's large heap.
constexpr std::size_t kInlineReplyLimit = 64 * 1024;

void return_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void respond(MainWindow& w, WebKitScriptMessageReply* reply, JSCContext* js, commands::Reply r) {
  assert_ui_thread();
  if (r.json.size() > kInlineReplyLimit) {
    const std::uint64_t ticket = w.next_ticket++;
    w.parked_replies.emplace(ticket, std::move(r));
    return return_text(reply, js, "2" + std::to_string(ticket));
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (!w.live->alive) return TRUE;  // the page gets undefined; the window is going away
  JSCContext* js = jsc_value_get_context(message);
  const std::string name = property_text(message, "c");
  if (!commands::is_command(name)) {
    respond(w, reply, js, commands::error_reply(commands::unknown_command_error(name)));
    return TRUE;
  }
  std::string body = property_text(message, "b");
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  commands::Context ctx{w.state, w.window_ops, &runtime::async_runtime()};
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

// A new page forgets the tickets of the old one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(data)->parked_replies.clear();
}

}  // namespace

void serve_parked_reply(MainWindow& w, WebKitURISchemeRequest* request, std::string_view ticket) {
  assert_ui_thread();
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(ticket.data(), ticket.data() + ticket.size(), id);
  auto it = ec == std::errc() && end == ticket.data() + ticket.size() ? w.parked_replies.find(id)
                                                                       : w.parked_replies.end();
  if (it == w.parked_replies.end()) {
    return finish_request(request, 404, commands::error_reply("no such reply: " + std::string(ticket)).json,
                          "application/json");
  }
  commands::Reply r = std::move(it->second);
  w.parked_replies.erase(it);
  finish_request(request, r.ok ? 200 : 500, std::move(r.json), "application/json");
}

void register_messages(MainWindow& w, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pixmint", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pixmint", G_CALLBACK(on_message), &w);
}

void connect_parked_replies(MainWindow& w) {
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
}

}  // namespace shell::gtk
