#pragma once
// Owners for the GLib handles the GTK side holds, so each is given back exactly once.

#include <glib-object.h>

#include <memory>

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

}  // namespace tallowby::glib
