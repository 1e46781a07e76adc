// The window on GTK: one GtkApplication per user session (the single-instance hand-off
// goes over the session bus), the main window, the setup hook, and teardown after the loop.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/app_id.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/events.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"

namespace shell::gtk {

namespace {
std::thread::id ui_thread;
}

void set_ui_thread() { ui_thread = std::this_thread::get_id(); }

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread; }

#ifndef NDEBUG
void assert_ui_thread(std::source_location where) {
  if (on_ui_thread()) return;
  std::fprintf(stderr, "%s:%u: %s called off the UI thread\n", where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name());
  std::fflush(stderr);
  std::abort();
}
#endif

void post_to_ui(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

class PageEvents : public EventSink {
 public:
  PageEvents(MainWindow* w, std::shared_ptr<Liveness> live) : w_(w), live_(std::move(live)) {}
  Status emit(std::string_view event, std::string payload_json) override {
    if (!live_->alive) return fail("the window is closed");
    post_to_ui([w = w_, live = live_, event = std::string(event), json = std::move(payload_json)] {
      if (live->alive) emit_now(*w, event, json);
    });
    return {};
  }

 private:
  MainWindow* w_;
  std::shared_ptr<Liveness> live_;
};

struct Shell {
  Hooks hooks;
  bool automation = false;
  MainWindow* window = nullptr;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<state::AppState> state;
};

void open_window(Shell& s, GtkApplication* app) {
  assert_ui_thread();
  s.window = create_main_window(app, s.automation);
  s.events = std::make_shared<PageEvents>(s.window, s.window->live);
  // The page is loaded only after setup, so no request is served before the state exists.
  s.state = s.hooks.setup ? s.hooks.setup() : nullptr;
  s.window->state = s.state;
  s.window->runtime = s.hooks.runtime;
  const std::string root = std::string(kOrigin) + "/";
  webkit_web_view_load_uri(s.window->view, root.c_str());
}

// The files and folders a command line names: its arguments after the program that are not
// options (all of them after "--"), relative ones taken from its working folder, and only
// those that exist.
std::vector<std::string> named_files(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> paths;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && a.starts_with("-")) continue;
    const std::string path = a.starts_with("/") || cwd.empty() ? a : cwd + "/" + a;
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) paths.push_back(path);
  }
  return paths;
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cmdline, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  Payload payload;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  for (gint i = 0; i < argc; ++i) payload.args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  payload.cwd = cwd ? cwd : "";
  // Files named on either launch are taken as if dropped on the window.
  auto files = named_files(payload.args, payload.cwd);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!s.window) open_window(s, GTK_APPLICATION(gapp));
    open_files(*s.window, std::move(files));
    return 0;
  }
  if (s.window && !files.empty()) {
    open_files(*s.window, std::move(files));
    gtk_window_present(s.window->window);
  }
  if (s.hooks.second_launch && s.events) {
    // The callback runs on the runtime, so the UI thread stays free for further launches.
    s.hooks.runtime->spawn([hook = s.hooks.second_launch, events = s.events, payload = std::move(payload)] {
      hook(payload, *events);
    });
  }
  return 0;
}

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(data));
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<int> run(int argc, char** argv, Hooks hooks) {
  set_ui_thread();
  Shell s;
  s.hooks = std::move(hooks);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) s.automation = true;
  }

  const std::string id(app_id::kAppId);
  GObjectPtr<GtkApplication> owned(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(owned.get(), "command-line", G_CALLBACK(on_command_line), &s);

  GError* error = nullptr;
  bool lone = false;
  if (!g_application_register(G_APPLICATION(owned.get()), nullptr, &error)) {
    // The bus answered with an error (the name refused, say): run alone, as without a bus.
    g_clear_error(&error);
    owned = GObjectPtr<GtkApplication>(gtk_application_new(
        id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
    g_signal_connect(owned.get(), "command-line", G_CALLBACK(on_command_line), &s);
    if (!g_application_register(G_APPLICATION(owned.get()), nullptr, &error)) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("cannot register the application: " + message);
    }
    lone = true;
  }
  GtkApplication* app = owned.get();
  if (lone ||
      (!g_application_get_is_remote(G_APPLICATION(app)) && !g_application_get_dbus_connection(G_APPLICATION(app)))) {
    std::fprintf(stderr,
                 "Warning: no session bus, so a second launch will open a second window instead of handing its "
                 "arguments to this one\n");
  }
  g_unix_signal_add(SIGINT, on_quit_signal, app);
  g_unix_signal_add(SIGTERM, on_quit_signal, app);

  const int status = g_application_run(G_APPLICATION(app), argc, argv);

  // The last window has closed: nothing touches WebKit any more, compressions that have not
  // started are dropped (their replies go nowhere), and the state is torn down. Running ones
  // are left to the caller, which ends the process without waiting for them.
  if (s.window) destroy_main_window(s.window);
  s.window = nullptr;
  s.hooks.runtime->cancel_all_waiting("Compression cancelled: the window closed");
  if (s.hooks.teardown && s.state) s.hooks.teardown(s.state);
  return status;
}

}  // namespace shell::gtk
