// Files dragged onto the window become the page's drag-and-drop events. Our handlers run
// before WebKit's and stop the signal, so WebKit never sees a file drop (it would navigate
// to the file). GTK sends drag-leave just before drag-drop, so a leave is only reported
// once the main loop has moved on without a drop.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/folders.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/events.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// Physical pixels of the view.
events::Point physical(MainWindow& w, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
  return {static_cast<double>(x * scale), static_cast<double>(y * scale)};
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* filename = g_filename_from_uri(*u, nullptr, nullptr);  // only file: URIs
    if (filename) paths.emplace_back(filename);
    g_free(filename);
  }
  g_strfreev(uris);
  return paths;
}

void emit(MainWindow& w, const std::string& json) { emit_now(w, events::kDragDrop, json); }

void reset(MainWindow& w) {
  if (w.drop.leave_source) g_source_remove(w.drop.leave_source);
  w.drop = DropState{};
}

// Our own drag-out over our own window is refused; WebKit's drags inside the page are its own.
bool is_ours_outgoing(MainWindow& w, GdkDragContext* ctx) {
  return gtk_drag_get_source_widget(ctx) != nullptr && ctx == w.drag_out.context;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (gtk_drag_get_source_widget(ctx) != nullptr && !is_ours_outgoing(w, ctx)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  if (is_ours_outgoing(w, ctx) || !offers_uri_list(ctx)) {
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (w.drop.leave_source) {  // still the same drag: it came back before the leave was reported
    g_source_remove(w.drop.leave_source);
    w.drop.leave_source = 0;
  }
  w.drop.x = x;
  w.drop.y = y;
  if (ctx != w.drop.context) {
    reset(w);
    w.drop.context = ctx;
    w.drop.x = x;
    w.drop.y = y;
    w.drop.phase = DropState::Phase::Pending;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  } else if (w.drop.phase == DropState::Phase::Entered) {
    emit(w, events::drag_over(physical(w, x, y)));
  }
  const bool refused = w.drop.phase == DropState::Phase::Refused;
  gdk_drag_status(ctx, refused ? static_cast<GdkDragAction>(0) : GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean report_leave(gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  w.drop.leave_source = 0;
  const bool entered = w.drop.phase == DropState::Phase::Entered;
  if (!w.drop.dropping) {
    reset(w);
    if (entered) emit(w, events::drag_leave());
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (ctx != w.drop.context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!w.drop.leave_source) w.drop.leave_source = g_idle_add_full(G_PRIORITY_LOW, report_leave, &w, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (ctx != w.drop.context) {
    if (gtk_drag_get_source_widget(ctx) != nullptr && !is_ours_outgoing(w, ctx)) return FALSE;
    g_signal_stop_emission_by_name(widget, "drag-drop");
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  g_signal_stop_emission_by_name(widget, "drag-drop");
  if (w.drop.leave_source) {
    g_source_remove(w.drop.leave_source);
    w.drop.leave_source = 0;
  }
  if (w.drop.phase == DropState::Phase::Refused) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    reset(w);
    return TRUE;
  }
  w.drop.dropping = true;
  w.drop.x = x;
  w.drop.y = y;
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer user) {
  auto& w = *static_cast<MainWindow*>(user);
  if (ctx != w.drop.context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = local_paths(data);
  if (w.drop.dropping) {
    const bool ok = !paths.empty();
    if (ok) drop_paths(w, std::move(paths), physical(w, w.drop.x, w.drop.y));
    gtk_drag_finish(ctx, ok, FALSE, time);
    reset(w);
    return;
  }
  if (w.drop.phase != DropState::Phase::Pending) return;
  if (paths.empty()) {
    w.drop.phase = DropState::Phase::Refused;
    return;
  }
  w.drop.phase = DropState::Phase::Entered;
  emit(w, events::drag_enter(paths, physical(w, w.drop.x, w.drop.y)));
}

// The middle of the view, where files opened from a command line are said to land.
events::Point middle(MainWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  return physical(w, gtk_widget_get_allocated_width(view) / 2, gtk_widget_get_allocated_height(view) / 2);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  w.page_loaded = true;
  auto waiting = std::move(w.opens_waiting);
  w.opens_waiting.clear();
  for (auto& paths : waiting) drop_paths(w, std::move(paths), middle(w));
}

}  // namespace

void open_files(MainWindow& w, std::vector<std::string> paths) {
  assert_ui_thread();
  if (paths.empty()) return;
  if (!w.page_loaded) {
    w.opens_waiting.push_back(std::move(paths));
    return;
  }
  drop_paths(w, std::move(paths), middle(w));
}

// Dropped folders are walked on a worker (a big tree takes a while); the drop reaches the page
// with the files found in them, once the walk is done.
void drop_paths(MainWindow& w, std::vector<std::string> paths, events::Point at) {
  w.runtime->spawn([wp = &w, live = w.live, state = w.state, paths = std::move(paths), at] {
    // Before the state exists the page gets the paths without ids, and says it cannot take them.
    auto taken = state ? commands::folders::take_drop(*state, paths) : commands::folders::Taken{commands::folders::expand(paths).paths, {}};
    post_to_ui([wp, live, found = std::move(taken.paths), ids = std::move(taken.ids), at] {
      if (!live->alive) return;
      // A drop with nothing to take still ends the drag for the page (its highlight).
      emit(*wp, found.empty() ? events::drag_leave() : events::drag_drop(found, at, ids));
    });
  });
}

void connect_drop_in(MainWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  // WebKit already made the view a drop target; make sure the file list is among its targets.
  GtkTargetList* targets = gtk_drag_dest_get_target_list(view);
  if (targets) {
    gtk_target_list_add_uri_targets(targets, 0);
  } else {
    gtk_drag_dest_set(view, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(view);
  }
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
}

}  // namespace shell::gtk
