// Pacing the batches of events sent to the page: overlap while it keeps up, a break for its
// frames while it is behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/shell/delivery_pace.hpp"

namespace tallowby::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryPace::Clock;

struct Outcome {
  int most_in_flight = 0;
  /** The longest time the page had runs of ours waiting without a break. */
  Clock::duration longest_busy{};
  int batches = 0;
};

/**
 * A page that takes each batch for `cost` in turn, and a host that sends whenever the pace lets
 * it, with `round_trip` between an answer and the next batch reaching the page.
 */
Outcome simulate(Clock::duration cost, Clock::duration round_trip, int batches) {
  DeliveryPace pace;
  Outcome run;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::deque<Clock::time_point> arrivals;  // when each batch in flight reaches the page
  Clock::time_point page_free = now;
  Clock::time_point busy_since{};
  int sent = 0;
  while (run.batches < batches) {
    while (sent < batches && pace.may_send(now)) {
      if (pace.in_flight() == 0) busy_since = now;
      pace.sent(now);
      ++sent;
      arrivals.push_back(now + round_trip / 2);
      run.most_in_flight = std::max(run.most_in_flight, pace.in_flight());
    }
    // The page takes the oldest batch; its answer reaches the host half a round trip later.
    const auto start = std::max(page_free, arrivals.front());
    arrivals.pop_front();
    page_free = start + cost;
    now = std::max(now, page_free + round_trip / 2);
    pace.answered(now);
    ++run.batches;
    if (pace.in_flight() == 0) run.longest_busy = std::max(run.longest_busy, page_free - busy_since);
  }
  return run;
}

TEST(DeliveryPace, OverlapsRunsWhileThePageKeepsUpAndBreaksForFramesWhileItIsBehind) {
  struct Case {
    const char* what;
    Clock::duration cost;
    int most_in_flight;
    Clock::duration longest_busy;
  };
  constexpr auto kFrame = DeliveryPace::kFrame;
  constexpr auto kTrip = 1ms;  // measured from the send, so half a round trip is on top
  const Case cases[] = {
      // Overlapping, with a break at least every frame and the runs already on their way.
      {"a quick page", 200us, DeliveryPace::kMaxInFlight, kFrame + DeliveryPace::kMaxInFlight * 200us + kTrip},
      {"a page just quick enough", 2ms, DeliveryPace::kMaxInFlight, kFrame + DeliveryPace::kMaxInFlight * 2ms + kTrip},
      // One run at a time: a break after each.
      {"a page behind", 5ms, 1, 5ms + kTrip},
      {"a page far behind", 40ms, 1, 40ms + kTrip},
  };
  for (const auto& c : cases) {
    const Outcome run = simulate(c.cost, kTrip, 400);
    EXPECT_EQ(run.batches, 400) << c.what;
    EXPECT_EQ(run.most_in_flight, c.most_in_flight) << c.what;
    EXPECT_LE(run.longest_busy, c.longest_busy) << c.what;
  }
}

TEST(DeliveryPace, HoldsBackOnlyWhileRunsAreInFlight) {
  DeliveryPace pace;
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(pace.may_send(t0));  // nothing in flight: always
  pace.sent(t0);
  EXPECT_FALSE(pace.may_send(t0)) << "how quick the page is is not known yet";
  pace.answered(t0 + 1ms);  // quick
  for (int i = 0; i < DeliveryPace::kMaxInFlight; ++i) {
    ASSERT_TRUE(pace.may_send(t0 + 2ms)) << i;
    pace.sent(t0 + 2ms);
  }
  EXPECT_FALSE(pace.may_send(t0 + 2ms));  // the cap
  pace.answered(t0 + 3ms);
  EXPECT_TRUE(pace.may_send(t0 + 3ms));
  EXPECT_FALSE(pace.may_send(t0 + 2ms + DeliveryPace::kFrame));  // busy a frame's time: wait for all
  pace.answered(t0 + 10ms);  // a slow one: the page is behind
  EXPECT_FALSE(pace.may_send(t0 + 10ms));
  pace.answered(t0 + 11ms);
  pace.answered(t0 + 12ms);
  EXPECT_EQ(pace.in_flight(), 0);
  EXPECT_TRUE(pace.may_send(t0 + 12ms));
  pace.answered(t0 + 13ms);  // an answer too many changes nothing
  EXPECT_EQ(pace.in_flight(), 0);
}

}  // namespace
}  // namespace tallowby::shell
