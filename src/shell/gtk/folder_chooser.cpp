// The native folder chooser for saving results. The portal's or the toolkit's own dialog,
// whichever the desktop offers; the page's request is answered when it closes.
#include <nlohmann/json.hpp>

#include <string>

#include "commands/dispatcher.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kJson = "application/json";

struct Pending {
  MainWindow* w;
  GObjectPtr<WebKitURISchemeRequest> request;
  std::shared_ptr<Liveness> live;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  assert_ui_thread();
  nlohmann::json reply{{"folder", nullptr}};
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (folder) reply["folder"] = folder;
    g_free(folder);
  }
  if (p->live->alive) {
    p->w->folder_chooser = nullptr;
    finish_request(p->request.get(), 200, reply.dump(), kJson);
  }
  // The chooser and the request were held for this answer; both go with it.
  GObjectPtr<GtkNativeDialog> owned_dialog(dialog);
  delete p;
}

bool is_folder(const std::string& path) {
  return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

std::string start_folder(const std::string& last) {
  if (is_folder(last)) return last;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures && is_folder(pictures)) return pictures;
  return g_get_home_dir();
}

}  // namespace

void choose_folder(MainWindow& w, WebKitURISchemeRequest* request, const std::string& title,
                   const std::string& start) {
  assert_ui_thread();
  if (w.folder_chooser) {
    return finish_request(request, 500, commands::error_reply("a folder chooser is already open").json, kJson);
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? "Save all to a folder" : title.c_str(), w.window,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Save here", "_Cancel");
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // A real folder to start in: opened on Recent, a typed path and Enter do nothing and
  // "Save here" stays disabled.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder(start).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  w.folder_chooser = dialog;
  auto* pending = new Pending{&w, GObjectPtr<WebKitURISchemeRequest>::ref(request), w.live};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell::gtk
