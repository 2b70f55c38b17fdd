/*
 * Queues "[event,payload]" items under one mutex. `push`, `take` and `delivered` each report
 * whether a delivery should be scheduled. `scheduled_` keeps at most one pending, and DeliveryPace
 * decides when it may go.
 */
#include "platform/shell/event_batcher.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace tallowby::shell {

bool EventBatcher::push(std::string_view event, std::string_view payload_json) {
  std::string item = "[";
  item += nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  item += ',';
  // An empty payload is sent as null.
  item += payload_json.empty() ? std::string_view("null") : payload_json;
  item += ']';
  const std::lock_guard lock(mutex_);
  queued_.push_back(std::move(item));
  if (!may_schedule()) return false;
  scheduled_ = true;
  return true;
}

std::optional<EventBatcher::Batch> EventBatcher::take() {
  // Bounded, so one evaluation never holds the page's thread for long.
  Batch batch{"[", false};
  const std::lock_guard lock(mutex_);
  scheduled_ = false;
  std::size_t count = 0;
  // Limits are checked before each item, so one item can take a batch past kMaxBytes. With
  // max_events_ 2 and 5 queued, 2 are taken and 3 remain.
  while (!queued_.empty() && count < max_events_ && batch.json.size() < kMaxBytes) {
    if (count++) batch.json += ',';
    batch.json += queued_.front();
    queued_.pop_front();
  }
  // With nothing taken, no run is counted as in flight.
  if (count == 0) return std::nullopt;
  batch.json += ']';
  pace_.sent(clock_());
  // If more is queued and the pace allows, the caller starts another run now.
  if (may_schedule()) batch.schedule_more = scheduled_ = true;
  return batch;
}

bool EventBatcher::delivered() {
  const std::lock_guard lock(mutex_);
  pace_.answered(clock_());
  if (!may_schedule()) return false;
  scheduled_ = true;
  return true;
}

}  // namespace tallowby::shell
