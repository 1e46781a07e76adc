// The web engine's fault that made the window abort under a batch, without our code: a page
// posts many script messages at once and each gets a reply string of MBs. With WebKitGTK 2.50
// the UI process aborts inside webkit_script_message_reply_return_value ("pas panic:
// deallocation did fail ... Large heap did not find object") when the reply values are made
// in a JSC context of our own, late or inside the signal alike, from 60 replies of 1 MB up.
// Made in the context of the message they answer, 60 late replies of 30 MB all arrive: that
// is the rule the shell keeps. Exit status 0 when all replies arrived.
//   xvfb-run -a dbus-run-session -- script_message_reply_repro [COUNT] [MEGABYTES] [late|sync] [own|message]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int count = 60, megabytes = 30, replied = 0;
bool late = true, own_context = true;
JSCContext* context = nullptr;  // the one the replies are made in, for the whole run

constexpr const char* kPage = R"HTML(<html><body><script>
async function go(n) {
  const all = [];
  for (let i = 0; i < n; i++) all.push(window.webkit.messageHandlers.t.postMessage(i).then((r) => r.length));
  const lengths = await Promise.all(all);
  document.title = "done " + lengths.length + " " + lengths[0];
}
</script></body></html>)HTML";

struct Pending {
  WebKitScriptMessageReply* reply;
  std::string text;
};

gboolean answer(gpointer p) {
  auto* d = static_cast<Pending*>(p);
  JSCValue* value = jsc_value_new_string(context, d->text.c_str());
  webkit_script_message_reply_return_value(d->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(d->reply);
  delete d;
  ++replied;
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  // Our own context is not made before the page has loaded: one made in this process before
  // the web view starts leaves the page's load hanging at 10 % with every process idle.
  if (!context) context = own_context ? jsc_context_new() : JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  auto* d = new Pending{webkit_script_message_reply_ref(reply), {}};
  if (!late) {
    d->text.assign(static_cast<std::size_t>(megabytes) << 20, '7');
    answer(d);
    return TRUE;
  }
  std::thread([d] {
    d->text.assign(static_cast<std::size_t>(megabytes) << 20, '7');
    g_idle_add(answer, d);
  }).detach();
  return TRUE;
}

void on_title(GObject* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (!title || !g_str_has_prefix(title, "done")) return;
  std::printf("%s (%d replies of %d MB)\n", title, replied, megabytes);
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const std::string script = "go(" + std::to_string(count) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) count = std::atoi(argv[1]);
  if (argc > 2) megabytes = std::atoi(argv[2]);
  if (argc > 3) late = std::string(argv[3]) != "sync";
  if (argc > 4) own_context = std::string(argv[4]) != "message";
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "t", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::t", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  webkit_web_view_load_html(view, kPage, "https://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return replied == count ? 0 : 1;
}
