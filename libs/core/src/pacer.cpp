/*
 * Keeps a loop on a steady beat by moving a deadline forward one period per step and sleeping
 * until it. Deadlines build on the previous deadline rather than on the wake-up time, so small
 * delays do not add up. Pacer holds the deadline between calls, and pace_step does the arithmetic
 * without touching a clock.
 */
#include "tavlin/pacer.hpp"

#include <cerrno>
#include <ctime>

namespace tavlin {

using namespace std::chrono;

// With deadline 100 ms, period 10 ms and limit 30 ms: at 104 it sleeps 6; at 125 it keeps deadline
// 110, so later steps catch up; at 145 it is 35 late and restarts from 145.
PaceStep pace_step(steady_clock::time_point deadline, steady_clock::time_point now, nanoseconds period,
                   nanoseconds late_limit) {
  PaceStep step;
  step.deadline = deadline + duration_cast<steady_clock::duration>(period);
  if (now < step.deadline) {
    step.sleep = duration_cast<nanoseconds>(step.deadline - now);
  } else if (now - step.deadline > late_limit) {
    step.late = true;  // skip the missed ticks rather than make them up
    step.deadline = now;
  }
  return step;
}

namespace {

timespec to_timespec(nanoseconds d) {
  return timespec{time_t(d.count() / 1'000'000'000), long(d.count() % 1'000'000'000)};
}

// Sleeps until `deadline` on CLOCK_MONOTONIC (the clock steady_clock reads).
void sleep_until(steady_clock::time_point deadline) {
  const timespec ts = to_timespec(duration_cast<nanoseconds>(deadline.time_since_epoch()));
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Sleeps `d` on the monotonic clock, the remainder resumed after a signal.
void sleep_for(nanoseconds d) {
  timespec ts = to_timespec(d);
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

}  // namespace

Pacer::Pacer(nanoseconds period) : Pacer(period, Options{}) {}

Pacer::Pacer(nanoseconds period, Options options)
    : period_(period), options_(std::move(options)), deadline_(now()) {}

nanoseconds Pacer::late_limit() const {
  return options_.late_limit.count() > 0 ? options_.late_limit : 3 * period_;
}

PaceStep Pacer::advance(Instant at) {
  const PaceStep step = pace_step(deadline_, at, period_, late_limit());
  deadline_ = step.deadline;
  return step;
}

PaceStep Pacer::wait() {
  const PaceStep step = advance(now());
  if (step.sleep.count() > 0) {
    // A caller's clock need not agree with CLOCK_MONOTONIC, so its deadline is slept as a
    // duration.
    if (options_.now) {
      sleep_for(step.sleep);
    } else {
      sleep_until(step.deadline);
    }
  }
  return step;
}

}  // namespace tavlin
