/*
 * Keeps a GTK window's size and maximised flag across runs in a small key file. At start,
 * keep_window_geometry reads and parses the file and applies what it holds; two signal handlers
 * then update one heap record and mark it changed, and the destroy handler writes it out. Parse
 * and format share one group and set of keys, so a written file reads back.
 */
#include "platform/shell/window_state.hpp"

#include <gtk/gtk.h>

#include <iostream>
#include <memory>

#include "platform/glib_support.hpp"

namespace tallowby::shell {
namespace {

// The group name shared by parse and format; changing it in only one of them makes saved files
// unreadable.
constexpr const char* kGroup = "window";

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The record the three signal handlers share through their data pointer; one is allocated per
// window.
struct Kept {
  std::string file;
  WindowGeometry geometry;
  bool changed = false;
};

void save(Kept& kept) {
  // Nothing is written when no change was seen. Nothing is written either while the width is still
  // 0, which happens when only the maximised flag changed and neither the file nor any configure
  // event gave a size.
  if (!kept.changed || kept.geometry.width == 0) return;
  const std::string text = format_window_geometry(kept.geometry);
  glib::String folder(g_path_get_dirname(kept.file.c_str()));
  // The folder is made private to the user; if creating it fails, the write reports the error.
  g_mkdir_with_parents(folder.get(), 0700);
  GError* raw = nullptr;
  // Written beside and renamed over: a crash never leaves half a file.
  if (!g_file_set_contents(kept.file.c_str(), text.data(), static_cast<gssize>(text.size()), &raw)) {
    glib::Error error(raw);
    std::cerr << "tallowby: cannot keep the window's size in " << kept.file << ": " << error->message << std::endl;
  }
  kept.changed = false;
}

}  // namespace

// Gives nothing for unparsable text, a missing or non-numeric width or height, or a side outside
// 200..16384. For example, width=1024 and height=768 with no maximized key gives {1024, 768,
// false}, while width=150 gives nothing.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GError* raw = nullptr;
  WindowGeometry geometry;
  geometry.width = g_key_file_get_integer(file.get(), kGroup, "width", &raw);
  if (raw == nullptr) geometry.height = g_key_file_get_integer(file.get(), kGroup, "height", &raw);
  if (raw != nullptr) {
    g_error_free(raw);
    return std::nullopt;
  }
  geometry.maximized = g_key_file_get_boolean(file.get(), kGroup, "maximized", &raw);
  if (raw != nullptr) {
    // An older file without the flag still gives its size.
    g_error_free(raw);
    geometry.maximized = false;
  }
  for (int side : {geometry.width, geometry.height}) {
    if (side < kMinWindowSide || side > kMaxWindowSide) return std::nullopt;
  }
  return geometry;
}

// {1280, 800, true} gives "[window]\nwidth=1280\nheight=800\nmaximized=true\n", which parse reads
// back.
std::string format_window_geometry(const WindowGeometry& geometry) {
  return "[window]\nwidth=" + std::to_string(geometry.width) + "\nheight=" + std::to_string(geometry.height) +
         "\nmaximized=" + (geometry.maximized ? "true" : "false") + "\n";
}

// Each window label gets its own file: identifier app and label main give <user data
// dir>/app/window-main.ini.
std::string window_state_file(const std::string& identifier, const std::string& label) {
  const std::string name = "window-" + label + ".ini";
  glib::String path(g_build_filename(g_get_user_data_dir(), identifier.c_str(), name.c_str(), nullptr));
  return path.get();
}

void keep_window_geometry(GtkWindow* window, std::string file) {
  auto* kept = new Kept{std::move(file), {}, false};
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(kept->file.c_str(), &contents, &length, nullptr)) {
    glib::String owned(contents);
    if (auto geometry = parse_window_geometry(std::string_view(contents, length))) {
      kept->geometry = *geometry;
      gtk_window_set_default_size(window, geometry->width, geometry->height);
      if (geometry->maximized) gtk_window_maximize(window);
    }
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* k = static_cast<Kept*>(data);
                     // The size to come back to is the one the window has when not maximised.
                     if (gtk_window_is_maximized(GTK_WINDOW(widget))) return FALSE;
                     int width = 0;
                     int height = 0;
                     gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                     // Only a real difference marks the record changed, so save does not rewrite a
                     // size that stayed the same.
                     if (width != k->geometry.width || height != k->geometry.height) {
                       k->geometry.width = width;
                       k->geometry.height = height;
                       k->changed = true;
                     }
                     return FALSE;
                   }),
                   kept);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* k = static_cast<Kept*>(data);
                     // The maximised bit is kept apart from the size, so the size kept stays the
                     // one the window has when not maximised.
                     const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     if (maximized != k->geometry.maximized) {
                       k->geometry.maximized = maximized;
                       k->changed = true;
                     }
                     return FALSE;
                   }),
                   kept);
  // The process ends in the next destroy handler; the file is written before it.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { save(*static_cast<Kept*>(data)); }),
                   kept);
}

void add_close_keys(GtkWindow* window) {
  GtkAccelGroup* keys = gtk_accel_group_new();
  for (guint key : {GDK_KEY_q, GDK_KEY_w}) {
    // The closure closes the target window as its close button would, and returns TRUE so the key
    // goes no further.
    GClosure* close = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject* target, guint, GdkModifierType) -> gboolean {
                                       gtk_window_close(GTK_WINDOW(target));
                                       return TRUE;
                                     }),
                                     nullptr, nullptr);
    gtk_accel_group_connect(keys, key, GDK_CONTROL_MASK, GtkAccelFlags{}, close);
  }
  gtk_window_add_accel_group(window, keys);
  // After the add the window holds its own reference to the group, so this one is dropped.
  g_object_unref(keys);
}

}  // namespace tallowby::shell
