/*
 * Checks a pacer that keeps ticks on a fixed grid of deadlines. The rule is tested first as a pure
 * function of times, then through a pacer driven by a hand-moved clock, and last on the real
 * clock. Each step moves the deadline one period on, unless the tick is further behind than the
 * limit; then the schedule restarts from now.
 */
#include "tavlin/pacer.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

TEST(Pacer, StepRuleTable) {
  const Clock::time_point d0{1s};
  const nanoseconds P{33'333'333};
  const nanoseconds limit = 3 * P;
  struct Case {
    const char* what;
    nanoseconds ended_after;  // now - previous deadline
    nanoseconds next_after;   // new deadline - previous deadline
    nanoseconds sleep;
    // Lateness is measured from the new deadline, one period after d0. With a limit of 3 periods
    // the schedule holds up to 4 periods after d0; one nanosecond more makes the deadline the
    // current time.
    bool late;
  } const cases[] = {
      {"on time: sleep to the next deadline", 10ms, P, P - 10ms, false},
      {"ends exactly at the deadline: no sleep", P, P, 0ns, false},
      {"2.5 periods behind: catch up, schedule kept", P + P * 5 / 2, P, 0ns, false},
      {"exactly the limit behind: still kept", P + limit, P, 0ns, false},
      {"a nanosecond more: restart from now", P + limit + 1ns, P + limit + 1ns, 0ns, true},
      {"a stall of a second: restart from now", 1s, 1s, 0ns, true},
  };
  for (const auto& c : cases) {
    const tavlin::PaceStep s = tavlin::pace_step(d0, d0 + c.ended_after, P, limit);
    EXPECT_EQ(s.deadline - d0, c.next_after) << c.what;
    EXPECT_EQ(s.sleep, c.sleep) << c.what;
    EXPECT_EQ(s.late, c.late) << c.what;
  }
}

// A clock the test moves by hand.
struct FakeClock {
  Clock::time_point now{100s};
  tavlin::Pacer::Options options(nanoseconds late_limit = 0ns) {
    // The callback holds a pointer to this clock, so the clock must outlive the pacer that gets
    // the options.
    return {late_limit, [this] { return now; }};
  }
};

TEST(Pacer, DeadlinesStayOnTheGridWhateverTheTicksTake) {
  FakeClock clock;
  const Clock::time_point start = clock.now;
  const nanoseconds P{16'666'667};
  tavlin::Pacer pacer(P, clock.options());
  const nanoseconds work[] = {1ms, 9ms, 0ns, 15ms, 3ms, 16ms, 2ms, 7ms};
  int tick = 0;
  for (int round = 0; round < 50; ++round) {
    for (nanoseconds w : work) {
      clock.now = pacer.deadline() + w;  // the tick began at its deadline and took w
      const tavlin::PaceStep s = pacer.advance(clock.now);
      ++tick;
      // Computed from the start and not from the previous step, so an error that adds up over the
      // 400 ticks would show.
      EXPECT_EQ(s.deadline, start + tick * P) << "tick " << tick;
      EXPECT_EQ(s.sleep, P - w);
      EXPECT_FALSE(s.late);
    }
  }
}

TEST(Pacer, ALateTickRestartsTheScheduleOnceAndTheRateHoldsAfter) {
  FakeClock clock;
  const nanoseconds P = 10ms;
  tavlin::Pacer pacer(P, clock.options(25ms));
  // The next deadline is start + 10 ms and the limit 25 ms, so 30 ms behind forces a restart.
  clock.now += 40ms;  // the first tick took four periods: 30 ms behind its next deadline
  const auto late = pacer.advance(clock.now);
  EXPECT_TRUE(late.late);
  EXPECT_EQ(late.deadline, clock.now);
  const Clock::time_point restart = clock.now;
  for (int i = 1; i <= 5; ++i) {
    clock.now = pacer.deadline() + 1ms;
    const auto s = pacer.advance(clock.now);
    EXPECT_FALSE(s.late);
    EXPECT_EQ(s.deadline, restart + i * P);
  }
}

TEST(Pacer, ANewPeriodAppliesFromTheNextDeadline) {
  FakeClock clock;
  const Clock::time_point start = clock.now;
  tavlin::Pacer pacer(10ms, clock.options());
  pacer.advance(clock.now);
  pacer.set_period(20ms);
  // The step before used 10 ms and this one uses 20 ms, so the deadline is start + 30 ms;
  // deadlines already set are not moved.
  EXPECT_EQ(pacer.advance(clock.now).deadline, start + 30ms);
  EXPECT_EQ(pacer.period(), 20ms);
}

TEST(Pacer, WaitSleepsUntilEachDeadlineOnTheRealClock) {
  const nanoseconds P = 4ms;
  tavlin::Pacer pacer(P);
  Clock::time_point grid = pacer.deadline();
  const nanoseconds work[] = {0ms, 1ms, 3ms, 2ms};
  int sleeps = 0;
  for (int tick = 1; tick <= 24; ++tick) {
    // The longest work is 3 ms in a 4 ms period, so an undisturbed tick has time left to sleep.
    std::this_thread::sleep_for(work[tick % 4]);
    const tavlin::PaceStep s = pacer.wait();
    const Clock::time_point woke = Clock::now();
    if (s.late) {  // a loaded machine may stall a tick: the grid restarts there
      grid = s.deadline;
      continue;
    }
    EXPECT_GE(woke, s.deadline) << "tick " << tick << " woke before its deadline";
    // Taken modulo the period from the last restart, so being late by less than the limit does not
    // count as leaving the grid.
    EXPECT_EQ((s.deadline - grid) % P, nanoseconds(0)) << "deadline off the grid at tick " << tick;
    sleeps += s.sleep > 0ns;
  }
  EXPECT_GT(sleeps, 0) << "never slept";
}

TEST(Pacer, WithATestClockWaitSleepsTheComputedTime) {
  FakeClock clock;  // stands still
  tavlin::Pacer pacer(3ms, clock.options());
  const auto before = Clock::now();
  const auto s = pacer.wait();
  EXPECT_EQ(s.sleep, 3ms);
  // Measured on the real clock: the sleep length comes from the test clock, but the sleep itself
  // is real.
  EXPECT_GE(Clock::now() - before, 3ms);
}

}  // namespace
