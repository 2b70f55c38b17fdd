// Host events: batches of queued events delivered to the page as script runs.
#include <iostream>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {

// Returns true in every case; a delivery is scheduled only when events_.push asks for one, so a
// burst of emits shares idle runs.
bool GtkWebkitWindow::emit(std::string_view event, std::string payload_json) {
  if (events_.push(event, payload_json)) schedule_delivery();
  return true;
}

void GtkWebkitWindow::schedule_delivery() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkWebkitWindow*>(self)->deliver_batch();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// take() yields nothing when the queue is empty. When it flags more, the next batch is scheduled
// before this script is sent, so several evaluations can be in flight.
void GtkWebkitWindow::deliver_batch() {
  auto batch = events_.take();
  if (!batch) return;
  if (batch->schedule_more) schedule_delivery();
  const std::string script = delivery_script(batch->json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &GtkWebkitWindow::on_delivered, this);
}

void GtkWebkitWindow::on_delivered(GObject* source, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<GtkWebkitWindow*>(self_ptr);
  GError* raw = nullptr;
  GObj<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  const GErr error(raw);
  if (error && error->message && self->emit_failure_ != error->message) {
    // Once per distinct reason: a page that is still loading rejects every batch alike.
    self->emit_failure_ = error->message;
    std::cerr << "failed to deliver events to the page: " << error->message << std::endl;
  }
  // Each finished evaluation is reported to the batcher, which may ask for the next batch.
  if (self->events_.delivered()) self->schedule_delivery();
}

}  // namespace tallowby::shell::gtk
