// Host events: batches of queued events delivered to the page as script runs.
#include <iostream>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/webview2_internal.hpp"

namespace tallowby::shell::webview2 {

void HostEvents::emit(std::string_view event, std::string_view payload_json) {
  if (batcher_.push(event, payload_json)) schedule();
}

void HostEvents::schedule() {
  view_->on_ui([this] { deliver(); });
}

// Each run takes one batch and, when the batcher says more remain, schedules the next at once;
// once the script finishes, delivered() may ask for another. A failed run is reported on standard
// error only the first time.
void HostEvents::deliver() {
  auto batch = batcher_.take();
  if (!batch) return;
  if (batch->schedule_more) schedule();
  view_->run_script(delivery_script(batch->json), [this](bool ran) {
    if (!ran && !failure_told_) {
      failure_told_ = true;
      std::cerr << "failed to deliver events to the page" << std::endl;
    }
    if (batcher_.delivered()) schedule();
  });
}

}  // namespace tallowby::shell::webview2
