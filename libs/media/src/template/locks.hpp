#pragma once
// The process-wide template locks (TEXT, SPRITES, STRIPS, IMAGES) are never
// nested: a thread holding one takes no other. TrackedLock enforces that at
// run time by counting the template locks each thread holds; taking one while
// another is held is counted as a violation (and asserts in debug builds).
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tavlin_media::detail {

class TrackedLock {
 public:
  explicit TrackedLock(std::mutex& mutex);
  TrackedLock(TrackedLock&& other) noexcept;
  TrackedLock& operator=(TrackedLock&&) = delete;
  ~TrackedLock();
  void unlock();
  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Violations since the process started.
uint64_t lock_nesting_violations();

}  // namespace tavlin_media::detail
