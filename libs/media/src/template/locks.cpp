/*
 * Keeps a per-thread count that rises once the mutex is acquired and falls in unlock(), which the
 * destructor also runs.
 */
#include "locks.hpp"

#include <cassert>

namespace tavlin_media::detail {
namespace {

thread_local int held_locks = 0;
std::atomic<uint64_t> violations{0};

}  // namespace

TrackedLock::TrackedLock(std::mutex& mutex) {
  if (held_locks > 0) {
    violations.fetch_add(1, std::memory_order_relaxed);
    assert(!"a template lock was taken while another is held");
  }
  lock_ = std::unique_lock<std::mutex>(mutex);
  ++held_locks;
}

// The count stays as it is: `other` no longer owns the mutex, so its destructor's unlock() returns
// early.
TrackedLock::TrackedLock(TrackedLock&& other) noexcept : lock_(std::move(other.lock_)) {}

TrackedLock::~TrackedLock() { unlock(); }

void TrackedLock::unlock() {
  if (!lock_.owns_lock()) return;
  lock_.unlock();
  --held_locks;
}

uint64_t lock_nesting_violations() { return violations.load(std::memory_order_relaxed); }

}  // namespace tavlin_media::detail
