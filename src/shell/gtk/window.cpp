// The main window: native frame with a header bar through which the window's background
// shows, and the web view below it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/app_id.hpp"
#include "common/text.hpp"
#include "shell/events.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/host_script.hpp"

namespace shell::gtk {

namespace {

constexpr int kInnerWidth = 800;
constexpr int kInnerHeight = 600;
constexpr GdkRGBA kBackground = {15 / 255.0, 15 / 255.0, 14 / 255.0, 1.0};

// The header bar draws no background of its own, so the window colour shows through it;
// %1$s is the window colour, %2$s the text colour that reads on it.
constexpr const char* kCss = R"CSS(
window.pixmint-main, window.pixmint-main.background, window.pixmint-main decoration {
  background-color: %1$s; background-image: none;
}
window.pixmint-main decoration { border-color: %1$s; }
window.pixmint-main.solid-csd { padding: 0; }
window.pixmint-main.solid-csd decoration { box-shadow: none; border: 1px solid #242420; }
window.pixmint-main headerbar, window.pixmint-main headerbar:backdrop,
window.pixmint-main .titlebar, window.pixmint-main .titlebar:backdrop {
  background: transparent; background-image: none; border: none; box-shadow: none; color: %2$s;
}
window.pixmint-main headerbar .title { color: %2$s; }
window.pixmint-main headerbar button, window.pixmint-main headerbar button:backdrop {
  background: transparent; background-image: none; border: none; box-shadow: none; color: %2$s;
}
window.pixmint-main headerbar button:hover { background-color: alpha(%2$s, 0.12); }
)CSS";

class GtkWindowOps : public commands::WindowOps {
 public:
  GtkWindowOps(MainWindow* w, std::shared_ptr<Liveness> live) : w_(w), live_(std::move(live)) {}
  Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
    if (!live_->alive) return fail("the window is closing");
    post_to_ui([w = w_, live = live_, r, g, b, a] {
      if (live->alive) set_background(*w, r, g, b, a);
    });
    return {};
  }

 private:
  MainWindow* w_;
  std::shared_ptr<Liveness> live_;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only our own pages; a dropped file or a link must never replace the page.
  const std::string prefix = std::string(kScheme) + ":";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(prefix)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "Warning: the page's process ended (%s); reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

// The view dies with the window: from here on nothing may reach it.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  w->live->alive = false;
  if (w->drop.leave_source) g_source_remove(w->drop.leave_source);
  w->drop.leave_source = 0;
  w->window = nullptr;
  w->header = nullptr;
  w->view = nullptr;
}

void on_close(WebKitWebView*, gpointer data) {
  if (auto* window = static_cast<MainWindow*>(data)->window) gtk_widget_destroy(GTK_WIDGET(window));
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pixmint");
  webkit_application_info_set_version(info, 1, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

// Whether the web view will draw with the processor: no render node to reach a GPU through, or
// Mesa told to use software.
bool software_rendering() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::string(forced) != "0")
    return true;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return false;
  return true;
}

// Drawn in software, every frame costs the processor tens of milliseconds whatever moves, and a
// backdrop blur is redone over its whole area for each frame that touches it. During a batch
// something always moved (spinners, each card's and each picture's entrance, fades), so the web
// view took a core from the compressions and its thread stalled for up to a second at a time.
// The page stays as it is; without a GPU it is shown without backdrop blurs, every animation
// and transition jumps to its end, and the page is told to keep its ambient motion (the drop
// area's dots) for when files are dragged over.
constexpr const char* kSoftwareRenderingCss =
    "*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important;"
    " animation-iteration-count: 1 !important; animation-duration: 0s !important; animation-delay: 0s !important;"
    " transition-duration: 0s !important; transition-delay: 0s !important; }"
    " :root { --ambient-motion: off; }";

// A web engine feature by its name; one this engine does not know is left alone.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
  }
  webkit_feature_list_unref(all);
}

void set_background(MainWindow& w, guint8 r, guint8 g, guint8 b, guint8 a) {
  assert_ui_thread();
  // Title text stays readable on light colours.
  const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const char* fg = luminance > 140 ? "#1c1c1a" : "#f5f4f1";
  // The toolkit runs in the user's locale, where printf's %f may write a decimal comma.
  const std::string color = "rgba(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
                            text::fixed(a / 255.0, 4) + ")";
  char css[2048];
  std::snprintf(css, sizeof css, kCss, color.c_str(), fg);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(w.color_css.get(), css, -1, &error)) {
    std::fprintf(stderr, "Warning: window style not applied: %s\n", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  const GdkRGBA rgba = {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  webkit_web_view_set_background_color(w.view, &rgba);
}

void emit_now(MainWindow& w, std::string_view event, std::string_view payload_json) {
  assert_ui_thread();
  const std::string script = events::emit_script(event, payload_json);
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

MainWindow* create_main_window(GtkApplication* app, bool automation) {
  assert_ui_thread();
  auto* w = new MainWindow();
  w->window_ops = std::make_shared<GtkWindowOps>(w, w->live);

  w->color_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(w->color_css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

  w->window = GTK_WINDOW(gtk_application_window_new(app));
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(w->window)), "pixmint-main");
  gtk_window_set_title(w->window, "Pixmint");
  gtk_window_set_icon_name(w->window, std::string(app_id::kAppId).c_str());  // when installed
  w->header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(w->header), "Pixmint");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(w->header), TRUE);
  gtk_window_set_titlebar(w->window, w->header);

  w->context = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(w->context.get());
  const std::string scheme(kScheme);
  // Secure so that the page has crypto and other secure-context features; CORS-enabled so
  // that module scripts and fetch work within the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  w->automation = automation;
  if (automation) {
    webkit_web_context_set_automation_allowed(w->context.get(), TRUE);
    g_signal_connect(w->context.get(), "automation-started", G_CALLBACK(on_automation_started), w);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kHostScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  if (software_rendering()) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(kSoftwareRenderingCss, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content.get(), sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w->context.get(),
                                         "user-content-manager", content.get(), "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Composite only the parts of the window that changed, each on its own: without a GPU every
  // full frame costs the processor tens of milliseconds, and one turning spinner would otherwise
  // redraw the whole window sixty times a second.
  set_feature(settings, "UseDamagingInformationForCompositing", true);
  set_feature(settings, "UnifyDamagedRegions", false);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_close), w);
  register_scheme(*w);
  connect_drop_in(*w);
  connect_drag_out(*w);

  set_background(*w, 15, 15, 14, 255);
  webkit_web_view_set_background_color(w->view, &kBackground);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  // The default size is the content's: the header bar comes on top of it.
  gtk_window_set_default_size(w->window, kInnerWidth, kInnerHeight);
  gtk_widget_show_all(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
  return w;
}

void destroy_main_window(MainWindow* w) {
  assert_ui_thread();
  w->live->alive = false;
  w->drag_out.request.reset();
  // Closing the window has usually destroyed it already, and the view with it.
  if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(w->color_css.get()));
  delete w;  // its references (the context, the style, a drag's request) go with it
}

}  // namespace shell::gtk
