#pragma once
// Host events on their way to the page: queued from any thread, taken in batches for one
// script run each, with a few runs in flight at most, and fewer while the page is behind
// (DeliveryPace). The backend owns the scheduling and the script runs; this decides when one is
// due and what it carries.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/delivery_pace.hpp"

namespace tallowby::shell {

class EventBatcher {
 public:
  static constexpr int kMaxInFlight = DeliveryPace::kMaxInFlight;
  static constexpr std::size_t kMaxBytes = 4u << 20;
  using Clock = DeliveryPace::Clock;

  explicit EventBatcher(std::size_t max_events, std::function<Clock::time_point()> clock = Clock::now)
      : max_events_(max_events < 1 ? 1 : max_events), clock_(std::move(clock)) {}

  // Queues one event; true when the caller must schedule a delivery.
  bool push(std::string_view event, std::string_view payload_json);

  struct Batch {
    std::string json;    // [[event, payload], ...]
    bool schedule_more;  // events are left and another run may start now
  };
  // Takes the next batch and counts its run as in flight; nothing when the queue is empty.
  std::optional<Batch> take();

  // One run has finished; true when the caller must schedule another delivery.
  bool delivered();

 private:
  bool may_schedule() const { return !queued_.empty() && !scheduled_ && pace_.may_send(clock_()); }

  const std::size_t max_events_;
  const std::function<Clock::time_point()> clock_;
  std::mutex mutex_;
  std::deque<std::string> queued_;  // "[event,payload]" items
  bool scheduled_ = false;
  DeliveryPace pace_;
};

}  // namespace tallowby::shell
