#pragma once
// Internals of the GTK + WebKitGTK backend. Everything here runs on the UI thread unless a
// comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/events.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// shell::run on GTK, which the module's entry calls (module.cpp).
[[nodiscard]] Result<int> run(int argc, char** argv, Hooks hooks);

// Runs fn on the UI thread; callable from any thread.
void post_to_ui(std::function<void()> fn);


// Cleared when the last window closes (UI thread). From then on nothing touches WebKit:
// late replies are dropped, window operations and events fail.
struct Liveness {
  std::atomic<bool> alive{true};
};

struct DropState {
  GdkDragContext* context = nullptr;  // the drag over the view now (not owned)
  enum class Phase { None, Pending, Entered, Refused } phase = Phase::None;
  bool dropping = false;
  int x = 0, y = 0;
  guint leave_source = 0;
};

struct DragOut {
  GdkDragContext* context = nullptr;
  std::vector<std::string> uris;
  GObjectPtr<WebKitURISchemeRequest> request;  // answered when the drag ends
  bool failed = false;
};

struct MainWindow {
  GtkWindow* window = nullptr;
  GtkWidget* header = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<GtkCssProvider> color_css;
  std::shared_ptr<Liveness> live = std::make_shared<Liveness>();
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<commands::WindowOps> window_ops;
  runtime::AsyncRuntime* runtime = nullptr;  // the hooks' runtime
  DropState drop;
  DragOut drag_out;
  GtkFileChooserNative* folder_chooser = nullptr;  // open now, answering its request
  // Files named at launch wait here until the page has loaded.
  bool page_loaded = false;
  std::vector<std::vector<std::string>> opens_waiting;
  bool automation = false;  // WebDriver may drive the page, and drop files through it
};

// Window and web view per the window configuration; automation makes the view
// controllable by WebDriver.
MainWindow* create_main_window(GtkApplication* app, bool automation);
void set_background(MainWindow& w, guint8 r, guint8 g, guint8 b, guint8 a);
// Runs the event script in the page now (UI thread).
void emit_now(MainWindow& w, std::string_view event, std::string_view payload_json);

// Page files and bridge requests under our scheme.
void register_scheme(MainWindow& w);

// Files dragged onto the view become the page's drag-and-drop events.
void connect_drop_in(MainWindow& w);
// Hands dropped paths to the page: folders are expanded on a worker, and each file gets the id
// the page refers to it by.
void drop_paths(MainWindow& w, std::vector<std::string> paths, events::Point at);

// Files named on a command line (the first launch's or a second one's) reach the page as a
// drop does, once it has loaded.
void open_files(MainWindow& w, std::vector<std::string> paths);

// Native drag of files out of the view; answers request when the drag ends.
void start_drag_out(MainWindow& w, WebKitURISchemeRequest* request, const std::string& body);
void connect_drag_out(MainWindow& w);

// The native folder chooser; answers request with {"folder": path}, or null when cancelled.
// ?title=&start=: the chooser's title (the page's action, "Save all to a folder" when none)
// and the folder it opens on (the last one used; Pictures, else home, when that is gone).
void choose_folder(MainWindow& w, WebKitURISchemeRequest* request, const std::string& title,
                   const std::string& start);

// Answers a scheme request with a body (UI thread).
void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const char* mime);

// Ends the window's life: replies and events stop, the view and window are destroyed and
// freed. Requests still in flight are never answered. UI thread, after the event loop.
void destroy_main_window(MainWindow* w);

}  // namespace shell::gtk
