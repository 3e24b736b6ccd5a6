#pragma once
// Polls a condition for tests of threaded code.
#include <chrono>
#include <thread>

namespace tavlin_3::testing {

template <class Fn>
bool wait_for(Fn&& fn, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tavlin_3::testing
