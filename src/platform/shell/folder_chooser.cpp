// The folder chooser: GTK's native file chooser in folder mode, shown without a nested loop.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/shell/gtk_webkit_shell.hpp"

namespace tallowby::shell {

GtkWindow* gtk_window_of(Window& window);

namespace {

struct Pick {
  std::function<void(std::string)> done;
  GtkWindow* parent = nullptr;
  GtkFileChooserNative* chooser = nullptr;

  ~Pick() {
    if (chooser != nullptr) g_object_unref(chooser);
  }
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      }
      g_object_unref(file);
    }
  }
  g_signal_handlers_disconnect_by_data(dialog, data);
  auto done = std::move(pick->done);
  // The emission holds its own reference: letting ours go here is safe.
  pick.reset();
  done(std::move(path));
}

gboolean open_chooser(gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  pick->chooser = gtk_file_chooser_native_new("选择文件夹", pick->parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                              "选择", "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(pick->chooser), TRUE);
  // Start at home rather than among recent files, where no folder can be chosen.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pick->chooser), g_get_home_dir());
  g_signal_connect(pick->chooser, "response", G_CALLBACK(on_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick->chooser));
  return G_SOURCE_REMOVE;
}

}  // namespace

void pick_folder(Window& window, std::function<void(std::string)> done) {
  auto* pick = new Pick{std::move(done), gtk_window_of(window), nullptr};
  // At once when called on the UI thread, else queued to it.
  g_main_context_invoke(nullptr, &open_chooser, pick);
}

}  // namespace tallowby::shell
