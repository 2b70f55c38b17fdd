#pragma once
// When the next batch of events may go to the page.
//
// A few script runs in flight hide the round trip to the web process. But the web process takes
// our runs before it draws a frame, so while the page is behind, runs always waiting starve its
// frames. Runs therefore overlap only while the page answers them quickly, and even then only
// until it has had our runs waiting without a break for a frame's time. Otherwise the next run
// waits until every run in flight has been answered, which leaves the web process a moment with
// nothing of ours to do, and it draws.
#include <chrono>

namespace tallowby::shell {

class DeliveryPace {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kMaxInFlight = 4;
  static constexpr Clock::duration kFrame = std::chrono::milliseconds(12);
  /** A run that takes the page longer than this says it is behind. */
  static constexpr Clock::duration kQuick = std::chrono::milliseconds(4);

  /** May a batch go at `now`? */
  bool may_send(Clock::time_point now) const {
    if (in_flight_ == 0) return true;
    return in_flight_ < kMaxInFlight && last_cost_ <= kQuick && now - idle_since_ < kFrame;
  }

  void sent(Clock::time_point now) {
    if (in_flight_++ == 0) mark_ = idle_since_ = now;
  }

  /** A run was answered at `now`. */
  void answered(Clock::time_point now) {
    if (in_flight_ == 0) return;
    // What the page took for it: since it was sent, or since the run before it was answered.
    last_cost_ = now - mark_;
    mark_ = now;
    if (--in_flight_ == 0) idle_since_ = now;
  }

  int in_flight() const { return in_flight_; }

 private:
  int in_flight_ = 0;
  /** When the page last had no run of ours waiting. */
  Clock::time_point idle_since_{};
  Clock::time_point mark_{};
  /** Not known before the first answer: taken as behind until a quick one says otherwise. */
  Clock::duration last_cost_ = kFrame;
};

}  // namespace tallowby::shell
