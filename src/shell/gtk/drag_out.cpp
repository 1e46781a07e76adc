// Native drag of files out of the window. It must start while the mouse button that began
// it is still held; the answer to the page's request comes when the drag ends.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "commands/dispatcher.hpp"
#include "image/thumbnail.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

// Longest side of the drag icon in pixels, for our decoder and the toolkit's alike.
constexpr int kIconBox = 128;
constexpr const char* kJson = "application/json";

void refuse(WebKitURISchemeRequest* request, const std::string& text) {
  finish_request(request, 500, commands::error_reply(text).json, kJson);
}

// Supplies the URI list when a drop target asks for it. Drags other than the one start_drag_out
// recorded pass through untouched; for ours the signal is stopped so that no later handler
// replaces the data.
void on_data_get(GtkWidget* widget, GdkDragContext* ctx, GtkSelectionData* data, guint, guint, gpointer user) {
  auto& w = *static_cast<MainWindow*>(user);
  if (ctx != w.drag_out.context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-get");
  std::vector<gchar*> uris;
  // These pointers borrow from drag_out.uris, which stays in place until on_end; GTK wants the
  // array to end in a null.
  for (auto& u : w.drag_out.uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

// GTK emits this before drag-end, so it only leaves a mark for on_end to read. Returning FALSE
// says the failure is not handled here.
gboolean on_failed(GtkWidget* widget, GdkDragContext* ctx, GtkDragResult, gpointer user) {
  auto& w = *static_cast<MainWindow*>(user);
  if (ctx != w.drag_out.context) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-failed");
  w.drag_out.failed = true;
  return FALSE;
}

// The press that started the drag never gets its release (the drag took the pointer), so
// the page would go on thinking the button is down; hand it one where the pointer is now.
void release_button(GtkWidget* view) {
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return;
  double x = 0, y = 0;
  gdk_window_get_device_position_double(window, pointer, &x, &y, nullptr);
  int ox = 0, oy = 0;
  // The event needs both view and root coordinates: with the window at 100,50 and the pointer at
  // 20,30, the root position is 120,80.
  gdk_window_get_origin(window, &ox, &oy);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // gdk_event_free drops a reference on the event's window, so the event must own one.
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = ox + x;
  event->button.y_root = oy + y;
  event->button.button = 1;
  event->button.state = GDK_BUTTON1_MASK;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

void on_end(GtkWidget* widget, GdkDragContext* ctx, gpointer user) {
  auto& w = *static_cast<MainWindow*>(user);
  if (ctx != w.drag_out.context) return;
  g_signal_stop_emission_by_name(widget, "drag-end");
  const bool dropped = !w.drag_out.failed;
  // The request is taken out and the whole drag state reset before the page hears anything.
  // Delivering the release or the answer can let the page ask for another drag, and start_drag_out
  // refuses while a context is still recorded.
  GObjectPtr<WebKitURISchemeRequest> request = std::move(w.drag_out.request);
  w.drag_out = DragOut{};
  release_button(widget);
  if (request) {
    finish_request(request.get(), 200, dropped ? "{\"result\":\"dropped\"}" : "{\"result\":\"cancelled\"}", kJson);
  }
}

// The icons prepare_drag_file makes (128 pixels) weigh a few tens of kilobytes. A larger
// file is decoded for no drag: the UI thread never decodes a full picture, and the drag
// shows the default icon instead.
constexpr std::uintmax_t kIconFileLimit = 1u << 20;

// Our own decoders read every format the program writes; the toolkit's loader lacks WebP
// and AVIF. What they cannot read is left to the toolkit.
GdkPixbuf* load_icon(const std::string& path) {
  if (path.empty()) return nullptr;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing or oversized file gives no icon; the caller then tries the first item or settles for
  // the default icon.
  if (ec || size > kIconFileLimit) return nullptr;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto icon = image::thumbnail(bytes, kIconBox);
  if (!icon) return gdk_pixbuf_new_from_file_at_size(path.c_str(), kIconBox, kIconBox, nullptr);
  GBytes* pixels = g_bytes_new(icon->data.data(), icon->data.size());
  // Four bytes a pixel with no row padding: a 128 pixel wide icon has rows of 512 bytes. The
  // pixbuf keeps its own reference to the bytes, so ours can be dropped right after.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(pixels);
  return pixbuf;
}

// A drag of several files shows their count in a pill at the icon's top right corner, in the
// page's colours (primary on the window colour).
GdkPixbuf* with_count_badge(GdkPixbuf* icon, std::size_t count) {
  const int iw = gdk_pixbuf_get_width(icon), ih = gdk_pixbuf_get_height(icon);
  const std::string text = std::to_string(count);
  constexpr double kHeight = 26, kPad = 9, kFont = 14;
  // The text has to be measured before the real surface can be sized, hence a throwaway 1x1
  // surface with the same font.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pc = cairo_create(probe);
  cairo_select_font_face(pc, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(pc, kFont);
  cairo_text_extents_t ext{};
  cairo_text_extents(pc, text.c_str(), &ext);
  cairo_destroy(pc);
  cairo_surface_destroy(probe);
  // Never narrower than it is high: an advance of 8 gives 26, a circle, and an advance of 16 gives
  // 34.
  const double bw = std::max(kHeight, ext.x_advance + 2 * kPad);
  const int margin = static_cast<int>(kHeight / 2);
  // Room for the pill to stick out above and to the right. A 128x96 icon with a 26 wide pill needs
  // 154x109; the icon is painted 13 down and the pill spans x 127 to 153, leaving a pixel for its
  // outline.
  const int width = iw + static_cast<int>(bw / 2) + margin, height = ih + margin;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, icon, 0, margin);
  cairo_paint(cr);
  const double x = width - bw - 1, y = 1, r = kHeight / 2;
  cairo_new_sub_path(cr);
  // Two half circles, right then left; cairo joins them with the straight top and bottom edges.
  cairo_arc(cr, x + bw - r, y + r, r, -G_PI / 2, G_PI / 2);
  cairo_arc(cr, x + r, y + r, r, G_PI / 2, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 15 / 255.0, 15 / 255.0, 14 / 255.0, 0.92);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 232 / 255.0, 220 / 255.0, 200 / 255.0, 0.6);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kFont);
  cairo_set_source_rgb(cr, 232 / 255.0, 220 / 255.0, 200 / 255.0);
  // Cairo places text by its baseline, and y_bearing is negative above it. With height 10 and
  // bearing -10 the baseline falls at y + 18, so the digits fill y + 8 to y + 18, centred in 26.
  cairo_move_to(cr, x + (bw - ext.x_advance) / 2, y + r - ext.y_bearing - ext.height / 2);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  GdkPixbuf* badged = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  return badged;
}

}  // namespace

// Checks everything that can fail before touching w.drag_out, so a refusal answers at once and
// leaves a running drag undisturbed. Once the drag has begun, the request is kept unanswered until
// on_end.
void start_drag_out(MainWindow& w, WebKitURISchemeRequest* request, const std::string& body) {
  std::vector<std::string> items;
  std::string icon;
  try {
    const auto j = nlohmann::json::parse(body);
    // A missing "item" or an entry that is not a string throws, and is refused below like
    // malformed JSON.
    for (const auto& item : j.at("item")) items.push_back(item.get<std::string>());
    if (j.contains("icon") && j["icon"].is_string()) icon = j["icon"].get<std::string>();
  } catch (const std::exception&) {
    return refuse(request, "invalid drag request: expected {\"item\": [paths], \"icon\": path}");
  }
  if (items.empty()) return refuse(request, "invalid drag request: no item to drag");
  if (w.drag_out.context) return refuse(request, "a drag is already in progress");

  std::vector<std::string> uris;
  for (const auto& path : items) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return refuse(request, "invalid drag request: not an absolute path: " + path);
    uris.emplace_back(uri);
    g_free(uri);
  }

  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.view));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.view)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Stays zero without a window or pointer, so the button check below refuses those cases too.
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  if (gdk_window && pointer) gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return refuse(request, "drag not started: the mouse button is no longer held");

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // There is no triggering event to pass, so button 1 is named explicitly and the negative
  // coordinates leave the start position to GTK.
  GdkDragContext* ctx =
      gtk_drag_begin_with_coordinates(GTK_WIDGET(w.view), targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) return refuse(request, "drag not started: the system refused the drag");

  // The signal handlers recognise our drag by this pointer. The request needs its own reference
  // because it outlives this call.
  w.drag_out.context = ctx;
  w.drag_out.uris = std::move(uris);
  w.drag_out.request = GObjectPtr<WebKitURISchemeRequest>::ref(request);

  GObjectPtr<GdkPixbuf> pixbuf(load_icon(icon.empty() ? items.front() : icon));
  // An icon file that could not be loaded falls back to the first dragged item.
  if (!pixbuf && !icon.empty()) pixbuf = GObjectPtr<GdkPixbuf>(load_icon(items.front()));
  if (pixbuf && items.size() > 1) {
    // If the badge cannot be made, the plain icon stays.
    if (GObjectPtr<GdkPixbuf> badged(with_count_badge(pixbuf.get(), items.size())); badged) pixbuf = std::move(badged);
  }
  if (pixbuf) {
    // The hot spot is the centre of the image, badge margin included: 77,54 for 154x109.
    gtk_drag_set_icon_pixbuf(ctx, pixbuf.get(), gdk_pixbuf_get_width(pixbuf.get()) / 2,
                             gdk_pixbuf_get_height(pixbuf.get()) / 2);
  } else {
    gtk_drag_set_icon_default(ctx);
  }
}

// The handlers keep a bare pointer to w, so it must stay at the same address for as long as the
// view can emit these signals.
void connect_drag_out(MainWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  g_signal_connect(view, "drag-data-get", G_CALLBACK(on_data_get), &w);
  g_signal_connect(view, "drag-failed", G_CALLBACK(on_failed), &w);
  g_signal_connect(view, "drag-end", G_CALLBACK(on_end), &w);
}

}  // namespace shell::gtk
