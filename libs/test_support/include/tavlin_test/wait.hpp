#pragma once
// Waiting for threaded code in tests: poll a condition until it holds or a
// time limit passes. Never a fixed sleep standing in for a condition.
#include <chrono>
#include <thread>

namespace tavlin_test {

// Polls `condition` every `step` until it holds (true) or `timeout` passes
// (false, after one last look).
template <class F>
bool wait_for(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
              std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tavlin_test
