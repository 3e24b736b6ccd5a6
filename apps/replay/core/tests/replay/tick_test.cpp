#include "tavlin_replay/replay/tick.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace tavlin_3::replay {
namespace {

TEST(Pacing, NextDeadline) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point(seconds(100));
  const nanoseconds period = nanoseconds(1'000'000'000 / 30);
  struct Case {
    nanoseconds now_after;   // now - previous deadline
    nanoseconds want_after;  // new deadline - previous deadline
    bool sleep;
  } cases[] = {
      {milliseconds(5), period, true},             // early: sleep to the next deadline
      {period + milliseconds(10), period, false},  // a little late: catch up at once
      {seconds(1), seconds(1), false},             // a stall of one second: resynchronise on now
  };
  for (const auto& c : cases) {
    Pace p = next_deadline(t0, t0 + c.now_after, period);
    EXPECT_EQ(p.deadline - t0, c.want_after) << c.now_after.count();
    EXPECT_EQ(p.sleep, c.sleep);
  }
  // After a stall the following ticks run at the normal rate again.
  Pace p = next_deadline(t0, t0 + seconds(1), period);
  Pace q = next_deadline(p.deadline, p.deadline + milliseconds(1), period);
  EXPECT_EQ(q.deadline - p.deadline, period);
  EXPECT_TRUE(q.sleep);
}

}  // namespace
}  // namespace tavlin_3::replay
