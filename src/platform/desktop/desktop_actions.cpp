/*
 * Provides two desktop actions under GTK: a native save-file dialog, and showing a file in the
 * file manager. Both run on the GLib main thread through `on_main_thread`. Each asynchronous job
 * is a heap struct passed as callback user data, and the callback that receives it takes ownership
 * back with a unique_ptr. `done` receives the chosen path, which is empty on cancel, or an error
 * text, which is empty on success. Revealing a file asks the session bus's FileManager1 service to
 * ShowItems the file. If the bus or that call fails, the containing folder is opened with its
 * default program instead.
 */
#include "platform/desktop/desktop_actions.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "platform/glib_support.hpp"

namespace tallowby::desktop {
namespace {

template <class T>
using GObj = glib::Object<T>;
using GStr = glib::String;
using GErr = glib::Error;

using Done = std::function<void(std::string)>;

using glib::on_main_thread;

// The window the dialog belongs to: the focused one, else any shown one.
GtkWindow* active_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    // Skips popups and hidden windows.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (gtk_window_is_active(window)) {
      found = window;
      break;
    }
    // Keeps the first shown window in case no window is active.
    if (found == nullptr) found = window;
  }
  g_list_free(windows);
  return found;
}

// ---- the save dialog ----

struct SaveDialog {
  GtkFileChooserNative* chooser;
  Done done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the job that pick_save_path gave to the signal.
  std::unique_ptr<SaveDialog> job(static_cast<SaveDialog*>(data));
  std::string picked;
  // Any other response, such as a cancel or a closed dialog, yields an empty path.
  if (response == GTK_RESPONSE_ACCEPT) {
    GStr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) picked = name.get();
  }
  // The response handler holds the only reference; let go once it has returned.
  g_idle_add(
      [](gpointer chooser) -> gboolean {
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      job->chooser);
  job->done(std::move(picked));
}

void pick_save_path(const std::string& suggested, Done done) {
  on_main_thread([suggested, done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("导出变更", active_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    // GTK asks before replacing an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_folder(file_chooser, g_get_home_dir());
    gtk_file_chooser_set_current_name(file_chooser, suggested.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Freed by on_save_response.
    auto* job = new SaveDialog{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// ---- showing a path in the file manager ----

struct Reveal {
  std::string path;
  std::string uri;
  Done done;
};

// Opens the folder that holds the path with its default program.
void open_containing_folder(std::unique_ptr<Reveal> job, const std::string& why) {
  GStr folder(g_path_get_dirname(job->path.c_str()));
  GError* raw = nullptr;
  // A failed conversion leaves `uri` empty and its error is kept in `error`. `raw` is then reset
  // to null, because a GError out-parameter must start out null before the next call.
  GStr uri(g_filename_to_uri(folder.get(), nullptr, &raw));
  GErr error(raw);
  raw = nullptr;
  // On launch success, `done` gets an empty string; on failure it gets this short text, and the
  // details go to stderr.
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
    job->done({});
    return;
  }
  GErr launch_error(raw);
  std::cerr << "reveal: " << job->path << ": the file manager did not answer (" << why << "), and no program opened "
            << (uri ? uri.get() : folder.get()) << ": " << (launch_error ? launch_error->message : "no program for it")
            << std::endl;
  job->done("no file manager answered");
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErr error(raw);
  // Any reply means the file manager accepted the request.
  if (reply != nullptr) {
    g_variant_unref(reply);
    job->done({});
    return;
  }
  open_containing_folder(std::move(job), error ? error->message : "no reply");
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  GObj<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  GErr error(raw);
  if (!bus) {
    open_containing_folder(std::move(job), error ? error->message : "no session bus");
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // ShowItems takes an array of URIs and a startup id, which is passed empty here.
  g_variant_builder_add(&uris, "s", job->uri.c_str());
  constexpr int kTimeoutMs = 5000;
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, on_show_items, job.release());
}

void reveal(const std::filesystem::path& path, Done done) {
  // Copies the native path so the job outlives the caller's path object.
  on_main_thread([path = path.native(), done = std::move(done)]() mutable {
    GError* raw = nullptr;
    GStr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErr error(raw);
    // A path with no file URI is reported at once, without using the bus.
    if (!uri) {
      done(error ? error->message : "not a local path");
      return;
    }
    auto* job = new Reveal{path, uri.get(), std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, job);
  });
}

}  // namespace

DesktopActions gtk_desktop_actions() { return DesktopActions{&pick_save_path, &reveal}; }

}  // namespace tallowby::desktop
