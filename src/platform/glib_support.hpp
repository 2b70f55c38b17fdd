#pragma once
// Owners for the GLib handles the GTK side holds, so each is given back exactly once, and the
// way onto the main loop's thread.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tallowby::glib {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
using String = std::unique_ptr<char, Free>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Runs `fn` on the main loop's thread: at once when already there, else queued.
template <class Fn>
void on_main_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace tallowby::glib
