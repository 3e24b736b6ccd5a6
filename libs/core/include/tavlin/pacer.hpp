#pragma once
// Paces a loop at a fixed period on the monotonic clock. Deadlines are
// kept absolute (each one a period after the last), so the time a tick
// takes never adds up to drift. A tick that ends behind its next deadline
// starts the following one at once; one that ends more than `late_limit`
// behind drops the missed ticks and restarts the schedule from now.
#include <chrono>
#include <functional>

namespace tavlin {

struct PaceStep {
  std::chrono::steady_clock::time_point deadline;  // of the next tick
  std::chrono::nanoseconds sleep{0};               // from `now` to that deadline; 0 when behind
  bool late = false;                               // the schedule restarted from now
};

// The step after a tick whose deadline was `deadline` and that ended at
// `now`: the next deadline is deadline + period; when now is past it by more
// than `late_limit`, the next deadline is now itself (late).
PaceStep pace_step(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
                   std::chrono::nanoseconds period, std::chrono::nanoseconds late_limit);

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;

  struct Options {
    // How far behind a tick may end before the schedule restarts; zero
    // means three periods.
    std::chrono::nanoseconds late_limit{0};
    // The clock deadlines are read on. Empty: the monotonic clock, and
    // wait() sleeps to the deadline itself. A test clock (which may stand
    // still) makes wait() sleep the computed time instead.
    std::function<Instant()> now;
  };

  // The first deadline is the moment of construction.
  explicit Pacer(std::chrono::nanoseconds period);
  Pacer(std::chrono::nanoseconds period, Options options);

  // Call after each tick: schedules the next deadline and sleeps until it
  // (not at all when behind). Resumes after signals.
  PaceStep wait();
  // Schedules the next deadline for a tick that ended at `now` without
  // sleeping.
  PaceStep advance(Instant now);

  // A new period applies from the next deadline on.
  void set_period(std::chrono::nanoseconds period) { period_ = period; }
  std::chrono::nanoseconds period() const { return period_; }
  Instant deadline() const { return deadline_; }
  Instant now() const { return options_.now ? options_.now() : Clock::now(); }

 private:
  std::chrono::nanoseconds late_limit() const;

  std::chrono::nanoseconds period_;
  Options options_;
  Instant deadline_;
};

}  // namespace tavlin
