#include "platform/shell/event_batcher.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace tallowby::shell {

bool EventBatcher::push(std::string_view event, std::string_view payload_json) {
  std::string item = "[";
  item += nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  item += ',';
  item += payload_json.empty() ? std::string_view("null") : payload_json;
  item += ']';
  const std::lock_guard lock(mutex_);
  queued_.push_back(std::move(item));
  if (scheduled_ || in_flight_ >= kMaxInFlight) return false;
  scheduled_ = true;
  return true;
}

std::optional<EventBatcher::Batch> EventBatcher::take() {
  // Bounded, so one evaluation never holds the page's thread for long.
  Batch batch{"[", false};
  const std::lock_guard lock(mutex_);
  scheduled_ = false;
  std::size_t count = 0;
  while (!queued_.empty() && count < max_events_ && batch.json.size() < kMaxBytes) {
    if (count++) batch.json += ',';
    batch.json += queued_.front();
    queued_.pop_front();
  }
  if (count == 0) return std::nullopt;
  batch.json += ']';
  ++in_flight_;
  // A few runs in flight hide the round trip to the web process; more would only queue there.
  if (may_schedule()) batch.schedule_more = scheduled_ = true;
  return batch;
}

bool EventBatcher::delivered() {
  const std::lock_guard lock(mutex_);
  --in_flight_;
  if (queued_.empty() || scheduled_) return false;
  scheduled_ = true;
  return true;
}

}  // namespace tallowby::shell
