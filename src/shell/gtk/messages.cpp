// The road for commands with small arguments: a script message with a reply. The page posts
// {c: name, b: JSON text}; the reply is one text, "1" or "0" (value or error) followed by the
// JSON. It crosses to the page in one piece, where a scheme response is read back in small
// chunks, which makes large replies (file bytes, results) much faster. Large request bodies
// still go as scheme requests: messages carry text only and are slower that way round.
#include <string>

#include "commands/dispatcher.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

void respond(WebKitScriptMessageReply* reply, JSCContext* js, commands::Reply r) {
  r.json.insert(r.json.begin(), r.ok ? '1' : '0');
  JSCValue* value = jsc_value_new_string(js, r.json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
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
  JSCContext* js = jsc_value_get_context(message);
  const std::string name = property_text(message, "c");
  if (!commands::is_command(name)) {
    respond(reply, js, commands::error_reply(commands::unknown_command_error(name)));
    return TRUE;
  }
  std::string body = property_text(message, "b");
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  commands::Context ctx{w.state, w.window_ops, &runtime::async_runtime()};
  commands::dispatch(ctx, name, std::move(body), [reply, js](commands::Reply r) {
    post_to_ui([reply, js, r = std::move(r)]() mutable {
      respond(reply, js, std::move(r));
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

}  // namespace

void register_messages(MainWindow& w, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pixmint", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pixmint", G_CALLBACK(on_message), &w);
}

}  // namespace shell::gtk
