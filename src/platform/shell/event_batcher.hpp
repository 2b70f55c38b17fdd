#pragma once
// Host events on their way to the page: queued from any thread, taken in batches for one
// script run each, with a few runs in flight at most. The backend owns the scheduling and the
// script runs; this decides when one is due and what it carries.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallowby::shell {

class EventBatcher {
 public:
  static constexpr int kMaxInFlight = 4;
  static constexpr std::size_t kMaxBytes = 4u << 20;

  explicit EventBatcher(std::size_t max_events) : max_events_(max_events < 1 ? 1 : max_events) {}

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
  bool may_schedule() const { return !queued_.empty() && !scheduled_ && in_flight_ < kMaxInFlight; }

  const std::size_t max_events_;
  std::mutex mutex_;
  std::deque<std::string> queued_;  // "[event,payload]" items
  bool scheduled_ = false;
  int in_flight_ = 0;
};

}  // namespace tallowby::shell
