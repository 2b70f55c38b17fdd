// Files dropped on the window, told to the page as drag-enter, drag-drop {paths}, drag-leave.
#include <iostream>

#include "platform/shell/drop_event.hpp"
#include "platform/shell/drop_paths.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {

// Connects the view's four drag signals to this window; drag-leave and drag-data-received stop
// their emission here, so the web view's own handling of them does not run.
void GtkWebkitWindow::connect_drops() {
  g_signal_connect(view_, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer self) {
                     return static_cast<GtkWebkitWindow*>(self)->on_drag_motion(drag, time);
                   }),
                   this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, guint, gpointer self) {
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     static_cast<GtkWebkitWindow*>(self)->on_drag_leave(drag);
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer self) {
                     return static_cast<GtkWebkitWindow*>(self)->on_drag_drop(drag, time);
                   }),
                   this);
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     static_cast<GtkWebkitWindow*>(self)->on_drag_data(drag, data, time);
                   }),
                   this);
}

// True when text/uri-list is among the drag's targets; only such drags are accepted.
bool GtkWebkitWindow::offers_uris(GdkDragContext* drag) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean GtkWebkitWindow::on_drag_motion(GdkDragContext* drag, guint time) {
  // A drag without a URI list is answered with no action but still claimed, so the view does not
  // take it either.
  if (!offers_uris(drag)) {
    gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (pending_leave_ != 0) {
    // Back in before the leave was told: the same drag goes on.
    g_source_remove(pending_leave_);
    pending_leave_ = 0;
  } else if (current_drag_ != drag) {
    current_drag_ = drag;
    emit("drag-enter", kDragEnterPayload);
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

// Ignored for a drag other than the announced one or when a leave is already pending. The emit is
// deferred to an idle callback that on_drag_motion or on_drag_drop cancel through pending_leave_.
void GtkWebkitWindow::on_drag_leave(GdkDragContext* drag) {
  if (current_drag_ != drag || pending_leave_ != 0) return;
  // GTK signals a leave right before every drop; tell the page only when no drop follows.
  pending_leave_ = g_idle_add(
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWebkitWindow*>(self_ptr);
        self->pending_leave_ = 0;
        self->current_drag_ = nullptr;
        self->emit("drag-leave", kDragLeavePayload);
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean GtkWebkitWindow::on_drag_drop(GdkDragContext* drag, guint time) {
  // Cancels the leave GTK signalled just before the drop, so the page sees drag-drop and no
  // drag-leave.
  if (pending_leave_ != 0) {
    g_source_remove(pending_leave_);
    pending_leave_ = 0;
  }
  // A drop without URIs still ends with a drag-drop event holding no paths, so the page leaves its
  // drag state.
  if (!offers_uris(drag)) {
    gtk_drag_finish(drag, FALSE, FALSE, time);
    current_drag_ = nullptr;
    emit("drag-drop", drop_event_payload({}));
    return TRUE;
  }
  // The URIs arrive later through drag-data-received, handled by on_drag_data.
  gtk_drag_get_data(GTK_WIDGET(view_), drag, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkWebkitWindow::on_drag_data(GdkDragContext* drag, GtkSelectionData* data, guint time) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  // drop_paths splits the URIs into usable paths and rejected ones; the rejected are only logged.
  const DropPaths dropped = drop_paths(uris);
  for (const auto& uri : dropped.rejected) {
    std::cerr << "drop: left out " << uri << ": not a local path with a UTF-8 name" << std::endl;
  }
  // The drop counts as a success only when at least one path survived.
  gtk_drag_finish(drag, !dropped.paths.empty(), FALSE, time);
  current_drag_ = nullptr;
  emit("drag-drop", drop_event_payload(dropped.paths));
}

}  // namespace tallowby::shell::gtk
